/*
 * Builds the upload protocol's cases as data and plays one of them against a client. Small
 * builders make the steps, each a request with the reply it must get, and others make checks:
 * functions that look at or change the two folders and run only when a step calls them.
 * protocolScenarios() strings both into named lists, where a step may count on the files left by
 * the steps before it, so their order matters. runScenario() empties the folders, then for each
 * step stages the folders, posts, compares the reply and checks the folders again.
 */
#include "support/agent/upload_scenarios.hpp"

#include "json/write.hpp"
#include "platform/platform.hpp"
#include "support/file_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

namespace zuvo::test::uploads {
namespace {

namespace fs = std::filesystem;
using Check = std::function<void(const Folders&)>;

// Compared with the content type of every reply, refusals included.
constexpr char kJson[] = "application/json; charset=utf-8";
// The answer to a start that finds no bytes held.
constexpr char kOK0[] = R"({"offset":0,"ok":true})";
constexpr char kNotOK[] = R"({"ok":false})";

// ---- Requests --------------------------------------------------------------------------------

std::string startBody(const std::string& id, const std::string& name, std::int64_t size) {
  // The JSON writer escapes id and name, so a name with backslashes can be passed as it is. The
  // modification time is fixed so that the record checks can spell it out.
  return json::compact(json::Record{{"id", id},
                                    {"name", name},
                                    {"size", size},
                                    {"type", "application/octet-stream"},
                                    {"modified", std::int64_t{1700000000123}}});
}

// Success and conflict share this shape: offsetReply(3, false) gives {"offset":3,"ok":false}.
// Bodies are compared as text, so the order of the keys counts.
std::string offsetReply(std::int64_t offset, bool ok) {
  return R"({"offset":)" + std::to_string(offset) + (ok ? R"(,"ok":true})" : R"(,"ok":false})");
}

// `offset` is what the agent must say it already holds: 0 for a new upload, 3 when "abc" arrived
// earlier. An empty `after` is skipped by runScenario().
Step start(const std::string& id, const std::string& name, std::int64_t size, std::int64_t offset,
           Check after = {}) {
  return {"/api/upload/start", startBody(id, name, size), 200, offsetReply(offset, true), {},
          std::move(after)};
}

// A start that must be refused with the status.
Step startRefused(std::string body, int status = 400) {
  return {"/api/upload/start", std::move(body), status, kNotOK};
}

// The offset is text and goes in unescaped, so that the tables can send malformed ones such as
// "3x". A caller who needs a reserved character must percent-encode it.
std::string chunkTarget(const std::string& id, const std::string& offset) {
  return "/api/upload/chunk?id=" + id + "&offset=" + offset;
}

// The reply must give the offset after the chunk: "def" sent at 3 expects 6. The end is worked out
// before the bytes are moved into the step, since their size can't be relied on afterwards.
Step chunk(const std::string& id, std::int64_t offset, std::string bytes) {
  const std::int64_t end = offset + static_cast<std::int64_t>(bytes.size());
  return {chunkTarget(id, std::to_string(offset)), std::move(bytes), 200, offsetReply(end, true)};
}

// A chunk refused with 409 because the partial data file holds `held` bytes.
Step chunkConflict(const std::string& id, const std::string& offset, std::int64_t held) {
  // The body is one byte long, so if the agent stored it despite the refusal, the next step's
  // count would be one too high.
  return {chunkTarget(id, offset), "X", 409, offsetReply(held, false)};
}

// Pasted in without escaping, so the identifier must need none in JSON.
std::string finishBody(const std::string& id) {
  return R"({"id":")" + id + R"("})";
}

// `name` is the one the file ends up with, which can differ from the one given at the start: an
// upload of "foto.jpg" may finish as "foto (2).jpg". It's pasted unescaped into both the name and
// the path; expand() fills in the folder later.
Step finished(const std::string& id, const std::string& name, Check after = {}) {
  return {"/api/upload/finish",
          finishBody(id),
          200,
          R"({"name":")" + name + R"(","ok":true,"path":"{recv}/)" + name + R"("})",
          {},
          std::move(after)};
}

// A finish refused because the `held` bytes aren't the declared size, whether too few (3 of 6) or
// too many (6 of 4).
Step finishConflict(const std::string& id, std::int64_t held) {
  return {"/api/upload/finish", finishBody(id), 409, offsetReply(held, false)};
}

// Like the other requests it is a POST, here with an empty body.
Step status(const std::string& id, std::int64_t offset, std::int64_t size) {
  return {"/api/upload/status?id=" + id, "", 200,
          R"({"offset":)" + std::to_string(offset) + R"(,"ok":true,"size":)" +
              std::to_string(size) + "}"};
}

// ---- Folders ---------------------------------------------------------------------------------

std::string fileText(const fs::path& p) {
  // The marker keeps a missing file apart from an empty one: partHolds("r1", "") fails if the file
  // isn't there at all.
  auto text = platform::readWholeFile(p);
  return text ? *text : "<no file>";
}

bool isThere(const fs::path& p) {
  return platform::statPath(p).has_value();
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// failed stat gives -1, which no real mode can equal.
int modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Runs the checks in the order given. A failed ASSERT leaves only the check it stands in, so the
// ones after it still run.
Check all(std::vector<Check> checks) {
  return [checks = std::move(checks)](const Folders& f) {
    for (const auto& c : checks)
      c(f);
  };
}

// The strings are captured by copy, here and in the checks below, because the function runs long
// after the builder's arguments are gone.
Check recvHolds(std::string name, std::string bytes) {
  return [=](const Folders& f) {
    EXPECT_EQ(fileText(f.recv / platform::pathFromUtf8(name)), bytes) << name;
  };
}

Check partHolds(std::string id, std::string bytes) {
  return [=](const Folders& f) { EXPECT_EQ(fileText(f.partial / (id + ".part")), bytes) << id; };
}

// An open upload is a pair of files, the record (.json) and the data (.part), and both must exist.
Check uploadOpen(std::string id) {
  return [=](const Folders& f) {
    EXPECT_TRUE(isThere(f.partial / (id + ".json"))) << id;
    EXPECT_TRUE(isThere(f.partial / (id + ".part"))) << id;
  };
}

// Both files must be gone; either one left behind fails the check.
Check uploadGone(std::string id) {
  return [=](const Folders& f) {
    EXPECT_FALSE(isThere(f.partial / (id + ".json"))) << id;
    EXPECT_FALSE(isThere(f.partial / (id + ".part"))) << id;
  };
}

// The record's text begins with head and ends with "}", no line feed after it. When head runs
// up to the creation time, which the agent sets, only its digits may follow.
Check recordStartsWith(std::string id, std::string head) {
  return [=](const Folders& f) {
    const std::string text = fileText(f.partial / (id + ".json"));
    // Has to be an ASSERT: substr() below throws if the text is shorter than head, and this rules
    // that out.
    ASSERT_TRUE(text.starts_with(head)) << text;
    EXPECT_TRUE(text.ends_with("}")) << text;
    if (head.ends_with("\"created\":")) {
      const std::string rest = text.substr(head.size());
      // What is left must be digits and then the closing brace. For "1700000000123}" the first
      // character that isn't a digit is at 13, the last place of 14. The size test refuses a lone
      // "}", where the time would be missing.
      EXPECT_TRUE(rest.size() >= 2 && rest.find_first_not_of("0123456789") == rest.size() - 1)
          << text;
    }
  };
}

// Compares the whole text, creation time included, so it suits a record whose every byte was
// planted by writeRecord().
Check recordIs(std::string id, std::string text) {
  return [=](const Folders& f) { EXPECT_EQ(fileText(f.partial / (id + ".json")), text); };
}

// Meant for a step's `before`: it replaces the record behind the agent's back.
Check writeRecord(std::string id, std::string text) {
  return [=](const Folders& f) {
    ASSERT_TRUE(platform::writeWholeFile(f.partial / (id + ".json"), text, 0600));
  };
}

// Plants a file in the received folder, such as one whose name an upload will then find taken.
Check writeRecv(std::string name, std::string bytes) {
  return [=](const Folders& f) {
    ASSERT_TRUE(platform::writeWholeFile(f.recv / platform::pathFromUtf8(name), bytes, 0644));
  };
}

// Compares the exact mode, so extra permission bits fail as well as missing ones.
Check modeIs(std::string partialName, int mode) {
  return [=](const Folders& f) { EXPECT_EQ(modeOf(f.partial / partialName), mode) << partialName; };
}

Check removePartial(std::string name) {
  return [=](const Folders& f) { ASSERT_TRUE(platform::removeFile(f.partial / name)); };
}

// The error code is dropped because the check after it decides: the folder must be gone. Removing
// the received folder also takes the partial one if that lies inside it, which is what
// partialApart guards against.
Check removeFolder(fs::path Folders::*which) {
  return [=](const Folders& f) {
    std::error_code ec;
    fs::remove_all(f.*which, ec);
    ASSERT_FALSE(isThere(f.*which));
  };
}

Check makeFolder(fs::path Folders::*which) {
  return [=](const Folders& f) { ASSERT_TRUE(platform::createDirectories(f.*which)); };
}

void resetFolder(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  fs::create_directories(p, ec);
}

// "{recv}/" becomes the received folder's path with its separator, as a JSON string holds it.
std::string expand(std::string reply, const Folders& f) {
  // Appending an empty name gives the path its trailing separator in the platform's form, and the
  // JSON writer then escapes it where needed. The substr() takes off the surrounding quotes, as
  // the marker already sits inside a string.
  std::string quoted;
  json::appendString(quoted, platform::pathToUtf8(f.recv / ""));
  const std::string recv = quoted.substr(1, quoted.size() - 2);
  // Replaces every marker, 7 being the length of "{recv}/". The search begins again from the front
  // each time, so the folder's own path must not contain the marker.
  for (std::size_t at; (at = reply.find("{recv}/")) != std::string::npos;)
    reply.replace(at, 7, recv);
  return reply;
}

} // namespace

// Each scenario starts from empty folders, but within one the state builds up. In "a chunk past
// the declared size", six bytes sent against a size of 4 stay on disk, so the finish reports 6, a
// new start with the same size also reports 6, and even an empty chunk at 6 is refused. A step
// added in the middle can therefore change the offsets expected by the later ones.
std::vector<Scenario> protocolScenarios() {
  // Exactly 1 MiB of filler; the JSON around it is what takes a body over the limit.
  const std::string mib(1 << 20, 'a');
  // The mode a start must give the data file: with a umask of 022, 0644. This is the test
  // process's umask, so the agent must run with the same one. A data file that a chunk has to make
  // again is expected with 0600 instead.
  const int partMode = 0666 & ~currentUmask();
  // Offsets are judged by value, not spelling: with 3 bytes held "%2B3" is accepted, and with 5
  // held so is "05". An empty offset counts as 0, so it conflicts when 3 bytes are held but passes
  // when none are. Of a repeated query parameter the first counts, while of a repeated JSON key
  // the last does: sizes 1 and then 2 are recorded as 2.
  return {
      {"a file of 0 bytes",
       {start("z0", "vacío.txt", 0, 0),
        finished("z0", "vacío.txt", all({recvHolds("vacío.txt", ""), uploadGone("z0")}))}},

      {"resuming keeps the record and its creation time",
       {start("r1", "foto.jpg", 6, 0,
              all({recordStartsWith("r1", R"({"id":"r1","name":"foto.jpg","size":6,)"
                                          R"("type":"application/octet-stream",)"
                                          R"("modified":1700000000123,"created":)"),
                   modeIs("r1.json", 0600), modeIs("r1.part", partMode), partHolds("r1", "")})),
        chunk("r1", 0, "abc"),
        // The record as an earlier run of the agent left it; a resume must not touch it.
        {"/api/upload/start", startBody("r1", "foto.jpg", 6), 200, offsetReply(3, true),
         writeRecord("r1", R"({"id":"r1","name":"foto.jpg","size":6,"type":"image/jpeg",)"
                           R"("modified":1,"created":1000})"),
         all({recordIs("r1", R"({"id":"r1","name":"foto.jpg","size":6,"type":"image/jpeg",)"
                             R"("modified":1,"created":1000})"),
              partHolds("r1", "abc")})},
        chunk("r1", 3, "def"),
        finished("r1", "foto.jpg", all({recvHolds("foto.jpg", "abcdef"), uploadGone("r1")}))}},

      {"a known identifier with another size or name starts over",
       {start("s1", "a.bin", 6, 0), chunk("s1", 0, "abc"),
        start("s1", "a.bin", 8, 0, partHolds("s1", "")), status("s1", 0, 8), chunk("s1", 0, "xyz"),
        start("s1", "b.bin", 8, 0,
              all({partHolds("s1", ""), recordStartsWith("s1", R"({"id":"s1","name":"b.bin",)"
                                                               R"("size":8,"type":"application/)"
                                                               R"(octet-stream","modified":)"
                                                               R"(1700000000123,"created":)")}))}},

      {"a name that cleans to something else resumes under the cleaned name",
       {start("n1", "C:\\Fotos\\viaje:1?.jpg", 4, 0,
              recordStartsWith("n1", R"({"id":"n1","name":"viaje_1_.jpg",)")),
        chunk("n1", 0, "ab"), start("n1", "C:\\Fotos\\viaje:1?.jpg", 4, 2),
        start("n1", "otra/carpeta/viaje_1_.jpg", 4, 2), chunk("n1", 2, "cd"),
        finished("n1", "viaje_1_.jpg", recvHolds("viaje_1_.jpg", "abcd"))}},

      {"a chunk must begin where the partial data file ends",
       {start("o1", "o.txt", 10, 0),
        chunk("o1", 0, "abc"),
        chunkConflict("o1", "2", 3),
        chunkConflict("o1", "4", 3),
        chunkConflict("o1", "", 3),
        chunkConflict("o1", "3x", 3),
        chunkConflict("o1", "%203", 3),
        chunkConflict("o1", "-3", 3),
        chunkConflict("o1", "99999999999999999999", 3),
        chunkConflict("o1", "-99999999999999999999", 3),
        {"/api/upload/chunk?id=o1", "X", 409, offsetReply(3, false), {}, partHolds("o1", "abc")},
        // In a query "+" stands for a space, so the sign arrives as %2B.
        chunkConflict("o1", "+3", 3),
        {chunkTarget("o1", "%2B3"), "de", 200, offsetReply(5, true)},
        {chunkTarget("o1", "05"), "", 200, offsetReply(5, true), {}, partHolds("o1", "abcde")},
        {chunkTarget("o1", "5") + "&offset=0&id=zz", "f", 200, offsetReply(6, true)}}},

      {"a chunk without an offset, or with an empty one or a sign alone, counts as offset 0",
       {start("m1", "m.txt", 3, 0),
        {chunkTarget("m1", "%2B"), "", 200, offsetReply(0, true)},
        {chunkTarget("m1", "-"), "", 200, offsetReply(0, true)},
        {chunkTarget("m1", ""), "", 200, offsetReply(0, true)},
        {"/api/upload/chunk?id=m1", "abc", 200, offsetReply(3, true)}}},

      {"a chunk past the declared size is written, refused, and blocks the finish",
       {start("p1", "p.txt", 4, 0),
        {chunkTarget("p1", "0"), "abcdef", 400, kNotOK, {}, partHolds("p1", "abcdef")},
        finishConflict("p1", 6),
        start("p1", "p.txt", 4, 6),
        {chunkTarget("p1", "6"), "", 400, kNotOK}}},

      {"a finish before all bytes arrived leaves the upload open",
       {start("e1", "e.txt", 6, 0), chunk("e1", 0, "abc"), finishConflict("e1", 3),
        status("e1", 3, 6), chunk("e1", 3, "def"),
        finished("e1", "e.txt", recvHolds("e.txt", "abcdef"))}},

      {"a second finish finds no upload",
       {start("d1", "d.txt", 1, 0),
        chunk("d1", 0, "x"),
        finished("d1", "d.txt"),
        {"/api/upload/finish", finishBody("d1"), 404, kNotOK},
        {"/api/upload/status?id=d1", "", 404, kNotOK},
        {chunkTarget("d1", "1"), "y", 404, kNotOK},
        start("d1", "d.txt", 1, 0)}},

      {"a taken name gets the first free number",
       {{"/api/upload/start", startBody("t1", "foto.jpg", 3), 200, kOK0,
         all({writeRecv("foto.jpg", "old"), writeRecv("foto (3).jpg", "three")})},
        chunk("t1", 0, "new"),
        finished("t1", "foto (2).jpg",
                 all({recvHolds("foto.jpg", "old"), recvHolds("foto (2).jpg", "new"),
                      recvHolds("foto (3).jpg", "three")})),
        start("t2", "foto.jpg", 1, 0),
        chunk("t2", 0, "4"),
        finished("t2", "foto (4).jpg", recvHolds("foto (4).jpg", "4"))}},

      {"unknown identifiers and ones that clean to nothing",
       {{"/api/upload/status?id=nunca", "", 404, kNotOK},
        {chunkTarget("nunca", "0"), "x", 404, kNotOK},
        {"/api/upload/finish", finishBody("nunca"), 404, kNotOK},
        {"/api/upload/status", "", 404, kNotOK},
        {"/api/upload/status?id=..%2F..", "", 404, kNotOK},
        {chunkTarget("%C3%B1", "0"), "x", 404, kNotOK},
        {"/api/upload/finish", finishBody("../.."), 404, kNotOK},
        {"/api/upload/finish", "", 404, kNotOK},
        {"/api/upload/finish", "not json", 404, kNotOK},
        startRefused(startBody("../..", "a.txt", 1)),
        startRefused(startBody("", "a.txt", 1)),
        startRefused(startBody("k0", "a.txt", -1))}},

      {"start bodies that do not decode",
       {startRefused(""), startRefused("not json"), startRefused("{\"id\":\"k1\",\"size\":1"),
        startRefused(R"({"id":"k1","name":"a","size":"5"})"),
        startRefused(R"({"id":"k1","name":"a","size":1.5})"),
        startRefused(R"({"id":"k1","name":"a","size":1e3})"),
        startRefused(R"({"id":"k1","name":"a","size":9223372036854775808})"),
        startRefused(R"({"id":"k1","name":"a","size":-9223372036854775809})"),
        startRefused(R"({"id":5,"name":"a","size":1})"),
        startRefused(R"({"id":"k1","name":"a","size":1,"modified":"ayer"})"),
        startRefused(R"({"id":"k1","name":"a","size":1,"created":"hoy"})"),
        startRefused(R"({"id":"k1","name":"a","size":1,"type":false})"),
        startRefused(R"([{"id":"k1","size":1}])"), startRefused("null"),
        // Cut off by the 1 MiB limit, although the whole body would decode.
        startRefused(R"({"id":"k1","size":1,"name":")" + mib + R"("})")}},

      {"start bodies that decode",
       {{"/api/upload/start",
         R"({"ID":"k2","NAME":"Nota.txt","Size":2,"extra":{"x":[1,2]},"Type":"text/plain"} )"
         R"(and whatever follows)",
         200,
         kOK0,
         {},
         recordStartsWith("k2", R"({"id":"k2","name":"Nota.txt","size":2,"type":"text/plain",)"
                                R"("modified":0,"created":)")},
        {"/api/upload/start",
         R"({"id":"k3","size":0})",
         200,
         kOK0,
         {},
         recordStartsWith("k3", R"({"id":"k3","name":"archivo","size":0,"type":"",)")},
        {"/api/upload/start",
         R"({"id":"k4","name":null,"size":9223372036854775807})",
         200,
         kOK0,
         {},
         recordStartsWith("k4", R"({"id":"k4","name":"archivo","size":9223372036854775807,)")},
        {"/api/upload/start",
         R"({"id":"k5","name":"a","size":1,"size":2,"created":7})",
         200,
         kOK0,
         {},
         recordStartsWith("k5", R"({"id":"k5","name":"a","size":2,)")},
        {"/api/upload/start",
         R"({"id":"<k6>","name":"<b>&.txt","size":1})",
         200,
         kOK0,
         {},
         recordStartsWith("k6", R"({"id":"k6","name":"_b_\u0026.txt",)")}}},

      {"finish bodies: keys without regard to case, a limit of 1 MiB",
       {start("f1", "f.txt", 1, 0),
        chunk("f1", 0, "x"),
        {"/api/upload/finish",
         R"({"id":"f1","pad":")" + mib + R"("})",
         404,
         kNotOK,
         {},
         uploadOpen("f1")},
        {"/api/upload/finish", R"({"Id":"f1"} trailing)", 200,
         R"({"name":"f.txt","ok":true,"path":"{recv}/f.txt"})"}}},

      {"status answers the size held and the size declared",
       {start("u1", "u.txt", 10, 0),
        status("u1", 0, 10),
        chunk("u1", 0, "abc"),
        status("u1", 3, 10),
        {"/api/upload/status?id=u1", "", 200, R"({"offset":0,"ok":true,"size":10})",
         removePartial("u1.part")}}},

      {"a chunk makes a missing partial data file again",
       {start("c1", "c.txt", 3, 0),
        {chunkTarget("c1", "0"), "abc", 200, offsetReply(3, true), removePartial("c1.part"),
         all({partHolds("c1", "abc"), modeIs("c1.part", 0600)})},
        finished("c1", "c.txt")}},

      {"a removed partial folder fails every start",
       {{"/api/upload/start", startBody("q1", "q.txt", 1), 500,
         R"({"error":"No pude preparar el archivo","ok":false})", removeFolder(&Folders::partial)},
        {"/api/upload/status?id=q1", "", 404, kNotOK}}},

      {"a removed received folder fails the finish and keeps the upload",
       {start("v1", "v.txt", 3, 0),
        chunk("v1", 0, "abc"),
        {"/api/upload/finish", finishBody("v1"), 500, kNotOK, removeFolder(&Folders::recv),
         all({uploadOpen("v1"), partHolds("v1", "abc")})},
        {"/api/upload/finish", finishBody("v1"), 200,
         R"({"name":"v.txt","ok":true,"path":"{recv}/v.txt"})", makeFolder(&Folders::recv),
         all({recvHolds("v.txt", "abc"), uploadGone("v1")})}},
       true},
  };
}

void runScenario(const Scenario& s, UploadClient& client, const Folders& folders) {
  // Compares the paths as written, after tidying "." and "..", without asking the disk. Only a
  // partial folder directly inside the received one counts as nested.
  const fs::path partial = folders.partial.lexically_normal();
  const fs::path recv = folders.recv.lexically_normal();
  const bool nested = partial.parent_path() == recv;
  if (s.partialApart && nested) {
    std::printf(
        "[ SKIPPED  ] upload scenario \"%s\": the partial folder lies inside the received one\n",
        s.name.c_str());
    // A plain return instead of gtest's skip, which would mark the whole test as skipped even if
    // it plays other scenarios too.
    return;
  }
  resetFolder(folders.recv); // first, since it may hold the partial folder
  resetFolder(folders.partial);
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    const Step& step = s.steps[i];
    // Added to each failure below, including those inside the checks, which otherwise wouldn't
    // tell which step they belong to.
    SCOPED_TRACE(s.name + ", step " + std::to_string(i + 1) + ": " + step.target);
    // A failed ASSERT in here ends only the staging function; the request is still sent.
    if (step.before)
      step.before(folders);
    const Reply got = client.post(step.target, step.body);
    // The tables leave out the line feed that ends every reply, so it is added here.
    const std::string want = expand(step.reply, folders) + "\n";
    // EXPECT rather than ASSERT, so that a wrong reply shows its status, body and content type
    // together.
    EXPECT_EQ(got.status, step.status);
    EXPECT_EQ(got.body, want);
    EXPECT_EQ(got.contentType, kJson);
    // After a wrong reply the folders can't be trusted to be as the later steps need them, and
    // going on would only pile up failures. A wrong content type alone doesn't stop the run.
    if (got.status != step.status || got.body != want)
      return;
    if (step.after)
      step.after(folders);
  }
}

} // namespace zuvo::test::uploads
