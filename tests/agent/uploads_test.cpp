// Files sent from the phone, on the real agent over HTTP/1.1 and HTTP/2: the protocol's scenario
// tables, an upload that goes on after the agent was restarted, requests for one upload that
// race each other on separate connections, finishes that must not replace each other, and
// names that try to leave the received folder.
#include "json/read.hpp"
#include "json/write.hpp"
#include "platform/platform.hpp"
#include "support/agent/agent_process.hpp"
#include "support/agent/app_client.hpp"
#include "support/agent/live_agent_fixture.hpp"
#include "support/agent/upload_scenarios.hpp"
#include "support/file_text.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <tuple>

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;

std::string protocolName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "h2" : "h1";
}

std::string startBody(const std::string& id, const std::string& name, std::size_t size,
                      std::int64_t modified = 1700000000000) {
  std::string quoted;
  json::appendString(quoted, name);
  return R"({"id":")" + id + R"(","name":)" + quoted + R"(,"size":)" + std::to_string(size) +
         R"(,"type":"application/octet-stream","modified":)" + std::to_string(modified) + "}";
}

std::string finishBody(const std::string& id) {
  return R"({"id":")" + id + R"("})";
}

// The "path" of a finish reply, decoded.
std::string pathIn(const std::string& body) {
  std::string path;
  (void)json::decodeFirst(body, {{"path", &path}});
  return path;
}

std::int64_t unixMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The file's modification time in milliseconds since 1970.
std::int64_t mtimeMillis(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0)
    return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// Makes the file look last changed `days` days ago.
void makeOld(const fs::path& p, int days) {
  const timespec when{.tv_sec = ::time(nullptr) - days * 24 * 60 * 60, .tv_nsec = 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// Every regular file under the folder.
std::set<fs::path> filesUnder(const fs::path& folder) {
  std::set<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file())
      out.insert(it->path());
  return out;
}

// Whether the file holds exactly `size` bytes of the pattern curl's generated bodies carry.
bool fileMatchesPattern(const fs::path& file, std::int64_t size) {
  std::ifstream in(file, std::ios::binary);
  std::int64_t at = 0;
  for (char c; in.get(c); ++at)
    if (c != patternByte(at))
      return false;
  return at == size;
}

// One agent, started anew for each test.
class Uploads : public LiveAgentTest {
protected:
  void SetUp() override { startAgent(); }

  HttpReply post(AppClient& app, const std::string& target, const std::string& body) {
    const HttpReply r = app.post(target, body);
    EXPECT_TRUE(r.ok()) << target << ": " << r.error;
    EXPECT_EQ(r.protoMajor, GetParam() ? 2 : 1) << target;
    return r;
  }
  HttpReply post(const std::string& target, const std::string& body) {
    return post(*app_, target, body);
  }

  fs::path partialDir() const { return world_.recvDir() / ".partial"; }
};

INSTANTIATE_TEST_SUITE_P(Protocols, Uploads, ::testing::Bool(), protocolName);

TEST_P(Uploads, ProtocolScenarios) {
  AppUploadClient client(*app_);
  const uploads::Folders folders{partialDir(), world_.recvDir()};
  for (const auto& s : uploads::protocolScenarios())
    uploads::runScenario(s, client, folders);
}

// The phone goes on where it stopped after the PC's agent was closed and opened again.
TEST_P(Uploads, ResumesAfterARestartBetweenRequests) {
  std::mt19937 gen(20240611);
  std::string sent(3 * (1 << 20) + 12345, '\0');
  for (char& c : sent)
    c = static_cast<char>(gen() & 0xFF);
  constexpr std::size_t kPiece = 1 << 20, kRefusedBody = 64 << 10;
  const std::string size = std::to_string(sent.size());

  ASSERT_EQ(post("/api/upload/start", startBody("viaje01", "viaje.mov", sent.size())).body,
            "{\"offset\":0,\"ok\":true}\n");
  ASSERT_EQ(post("/api/upload/chunk?id=viaje01&offset=0", sent.substr(0, kPiece)).status, 200);

  restartAgent();
  EXPECT_EQ(post("/api/upload/status?id=viaje01", "").body,
            "{\"offset\":1048576,\"ok\":true,\"size\":" + size + "}\n");
  // A phone that lost its place learns it from the conflict. The refused body is kept short:
  // the agent reads and drops a short rest, but asks the client to stop sending a long one
  // (RST_STREAM with NO_ERROR after the reply), which this libcurl takes for a failure.
  const HttpReply wrong =
      post("/api/upload/chunk?id=viaje01&offset=0", sent.substr(0, kRefusedBody));
  EXPECT_EQ(wrong.status, 409);
  EXPECT_EQ(wrong.body, "{\"offset\":1048576,\"ok\":false}\n");
  EXPECT_EQ(post("/api/upload/start", startBody("viaje01", "viaje.mov", sent.size())).body,
            "{\"offset\":1048576,\"ok\":true}\n");
  for (std::size_t at = kPiece; at < sent.size(); at += kPiece) {
    const HttpReply r =
        post("/api/upload/chunk?id=viaje01&offset=" + std::to_string(at), sent.substr(at, kPiece));
    ASSERT_EQ(r.status, 200) << at << ": " << r.body;
  }
  restartAgent();
  const HttpReply done = post("/api/upload/finish", finishBody("viaje01"));
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(fs::path(pathIn(done.body)), world_.recvDir() / "viaje.mov");
  EXPECT_TRUE(slurp(world_.recvDir() / "viaje.mov") == sent);
  EXPECT_TRUE(fs::is_empty(partialDir()));
}

// Photos sort by the day they were taken: the finish gives the received file the time the phone
// sent, to the millisecond, unless that time cannot be right.
TEST_P(Uploads, TheReceivedFileKeepsThePhonesDate) {
  const std::int64_t now = unixMillisNow();
  struct Row {
    const char* what;
    std::int64_t modified;
    bool kept;
  } rows[] = {
      {"a photo of 2021", 1'623'752'430'456, true},
      {"an hour ago", now - 3'600'000, true},
      {"January 1980", 315'532'800'000 + 86'400'000, true},
      {"1979", 299'000'000'000, false},
      {"unknown, sent as 0", 0, false},
      {"sent in seconds", now / 1000, false},
      {"two days ahead of the PC", now + 2 * 86'400'000, false},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string id = "fecha" + std::to_string(n);
    const std::string name = "foto" + std::to_string(n++) + ".jpg";
    ASSERT_EQ(post("/api/upload/start", startBody(id, name, 4, r.modified)).status, 200);
    ASSERT_EQ(post("/api/upload/chunk?id=" + id + "&offset=0", "jpeg").status, 200);
    const std::int64_t before = unixMillisNow();
    const HttpReply done = post("/api/upload/finish", finishBody(id));
    ASSERT_EQ(done.status, 200) << done.body;
    const std::int64_t mtime = mtimeMillis(world_.recvDir() / name);
    if (r.kept) {
      EXPECT_EQ(mtime, r.modified);
    } else {
      // The time of writing: the last chunk or the move, a moment ago.
      EXPECT_GE(mtime, before - 60'000);
      EXPECT_LE(mtime, unixMillisNow() + 1'000);
    }
  }
}

// Chunks and finishes for one upload id, each on a connection of its own, all at once: one chunk
// is written whole, the others are refused or find the upload gone, and the received file holds
// exactly one sender's bytes.
TEST_P(Uploads, RacingChunksAndFinishesLeaveOneIntactFile) {
  constexpr int kRounds = 4, kChunks = 4, kFinishes = 2;
  // Many TLS records' worth, yet a rest the agent still reads and drops when it refuses the
  // chunk early: a longer one it stops with RST_STREAM(NO_ERROR), which this libcurl reports
  // as a failure although the reply came whole.
  constexpr std::size_t kSize = 256 << 10;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string id = "race" + std::to_string(round);
    const std::string name = id + ".bin";
    ASSERT_EQ(post("/api/upload/start", startBody(id, name, kSize)).status, 200);

    std::vector<std::unique_ptr<AppClient>> clients;
    for (int i = 0; i < kChunks + kFinishes; ++i)
      clients.push_back(std::make_unique<AppClient>(*agent_, GetParam()));
    std::vector<HttpReply> replies(clients.size());
    std::atomic<int> ready = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kChunks + kFinishes; ++i)
      threads.emplace_back([&, i] {
        const bool isChunk = i < kChunks;
        const std::string body =
            isChunk ? std::string(kSize, static_cast<char>('A' + i)) : finishBody(id);
        // Let every request leave at about the same moment; the wait is bounded.
        ++ready;
        for (int spin = 0; spin < 10000 && ready < kChunks + kFinishes; ++spin)
          std::this_thread::yield();
        replies[static_cast<std::size_t>(i)] = clients[static_cast<std::size_t>(i)]->post(
            isChunk ? "/api/upload/chunk?id=" + id + "&offset=0" : "/api/upload/finish", body);
      });
    for (auto& t : threads)
      t.join();

    int written = -1, finished = 0;
    for (int i = 0; i < kChunks + kFinishes; ++i) {
      const HttpReply& r = replies[static_cast<std::size_t>(i)];
      ASSERT_TRUE(r.ok()) << i << ": " << r.error;
      if (i < kChunks) {
        if (r.status == 200) {
          EXPECT_EQ(written, -1) << "two chunks were written from offset 0";
          EXPECT_EQ(r.body, "{\"offset\":" + std::to_string(kSize) + ",\"ok\":true}\n");
          written = i;
        } else {
          EXPECT_TRUE(r.status == 409 || r.status == 404) << r.status << " " << r.body;
        }
      } else if (r.status == 200) {
        ++finished;
      } else {
        EXPECT_TRUE(r.status == 409 || r.status == 404) << r.status << " " << r.body;
      }
    }
    ASSERT_NE(written, -1) << "no chunk was written";
    EXPECT_LE(finished, 1);
    if (finished == 0) {
      EXPECT_EQ(post("/api/upload/finish", finishBody(id)).status, 200);
    }
    EXPECT_EQ(post("/api/upload/finish", finishBody(id)).status, 404);
    const std::string got = slurp(world_.recvDir() / name);
    EXPECT_TRUE(got == std::string(kSize, static_cast<char>('A' + written)))
        << "the received file does not hold one sender's bytes, size " << got.size();
    EXPECT_FALSE(fs::exists(partialDir() / (id + ".part")));
    EXPECT_FALSE(fs::exists(partialDir() / (id + ".json")));
  }
  EXPECT_EQ(filesUnder(world_.recvDir()).size(), static_cast<std::size_t>(kRounds));
}

// Uploads with one name finish at the same moment on connections of their own: each gets a name
// of its own, and the file that was there first keeps its bytes.
TEST_P(Uploads, FinishesWithOneNameNeverReplaceAFile) {
  constexpr int kUploads = 6;
  ASSERT_TRUE(platform::writeWholeFile(world_.recvDir() / "foto.jpg", "old", 0644));
  for (int i = 0; i < kUploads; ++i) {
    const std::string id = "same" + std::to_string(i);
    ASSERT_EQ(post("/api/upload/start", startBody(id, "foto.jpg", 2)).status, 200);
    ASSERT_EQ(post("/api/upload/chunk?id=" + id + "&offset=0", "p" + std::to_string(i)).status,
              200);
  }
  std::vector<std::unique_ptr<AppClient>> clients;
  for (int i = 0; i < kUploads; ++i)
    clients.push_back(std::make_unique<AppClient>(*agent_, GetParam()));
  std::vector<HttpReply> replies(kUploads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUploads; ++i)
    threads.emplace_back([&, i] {
      replies[static_cast<std::size_t>(i)] = clients[static_cast<std::size_t>(i)]->post(
          "/api/upload/finish", finishBody("same" + std::to_string(i)));
    });
  for (auto& t : threads)
    t.join();

  std::set<std::string> paths;
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 200) << r.error << r.body;
    paths.insert(pathIn(r.body));
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kUploads)) << "two finishes shared a name";
  std::set<std::string> names, contents;
  for (const auto& p : filesUnder(world_.recvDir())) {
    names.insert(p.filename().string());
    contents.insert(slurp(p));
  }
  std::set<std::string> wantNames{"foto.jpg"}, wantContents{"old"};
  for (int i = 0; i < kUploads; ++i) {
    wantNames.insert("foto (" + std::to_string(i + 2) + ").jpg");
    wantContents.insert("p" + std::to_string(i));
  }
  EXPECT_EQ(names, wantNames);
  EXPECT_EQ(contents, wantContents);
  EXPECT_EQ(slurp(world_.recvDir() / "foto.jpg"), "old");
}

// A link in the received folder keeps its name and its target keeps its bytes, whether the
// target is there or not: the received file takes the next free name.
TEST_P(Uploads, ALinkAtTheNameIsPassedOver) {
  const fs::path outside = world_.root() / "outside.txt";
  ASSERT_TRUE(platform::writeWholeFile(outside, "theirs", 0644));
  struct Row {
    std::string name;
    fs::path target;
  } rows[] = {
      {"roto.jpg", world_.root() / "gone.jpg"},
      {"enlace.jpg", outside},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path link = world_.recvDir() / row.name;
    fs::create_symlink(row.target, link);
    const std::string id = "enlace" + std::to_string(n++);
    ASSERT_EQ(post("/api/upload/start", startBody(id, row.name, 5)).status, 200);
    ASSERT_EQ(post("/api/upload/chunk?id=" + id + "&offset=0", "nuevo").status, 200);
    const HttpReply done = post("/api/upload/finish", finishBody(id));
    ASSERT_EQ(done.status, 200) << done.body;
    const fs::path numbered = world_.recvDir() / (fs::path(row.name).stem().string() + " (2).jpg");
    EXPECT_EQ(fs::path(pathIn(done.body)), numbered);
    EXPECT_EQ(slurp(numbered), "nuevo");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), row.target);
  }
  EXPECT_EQ(slurp(outside), "theirs");
  EXPECT_FALSE(fs::exists(world_.root() / "gone.jpg"));
}

// Whatever the phone calls a file, it lands in the received folder and nowhere else.
TEST_P(Uploads, NamesStayInsideTheReceivedFolder) {
  const std::vector<std::string> names = {
      "../../../fuera.txt",
      "..\\..\\fuera.txt",
      "/etc/passwd",
      "C:\\Windows\\System32\\drivers\\etc\\hosts",
      "C:..\\fuera.txt",
      "\\\\?\\C:\\fuera.txt",
      "\\\\.\\CON",
      "//servidor/recurso/fuera.txt",
      "\\\\servidor\\recurso",
      "CON",
      "nul.txt",
      "COM1",
      "LPT9.log",
      ".",
      "..",
      "a/..",
      "./..",
      "",
      "fuera\n.txt",
  };
  const std::set<fs::path> before = filesUnder(world_.root());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string id = "n" + std::to_string(i);
    const std::string bytes = "contenido " + std::to_string(i);
    ASSERT_EQ(post("/api/upload/start", startBody(id, names[i], bytes.size())).status, 200);
    ASSERT_EQ(post("/api/upload/chunk?id=" + id + "&offset=0", bytes).status, 200);
    const HttpReply done = post("/api/upload/finish", finishBody(id));
    ASSERT_EQ(done.status, 200) << done.body;
    const fs::path at = pathIn(done.body);
    EXPECT_EQ(at.parent_path(), world_.recvDir()) << at;
    EXPECT_EQ(at.lexically_normal(), at) << at;
    EXPECT_EQ(slurp(at), bytes) << at;
  }
  std::set<fs::path> added;
  for (const auto& p : filesUnder(world_.root()))
    if (!before.contains(p) && p.parent_path() != world_.dataDir() &&
        p != world_.root() / "calls.log") // the stand-in browser may be called late
      added.insert(p);
  EXPECT_EQ(added.size(), names.size());
  for (const auto& p : added)
    EXPECT_EQ(p.parent_path(), world_.recvDir()) << p;
}

TEST_P(Uploads, RepliesBeforeTheBodyIsReadArriveWhole) {
  // The page resumes from the offset in a 409; a reply sent before the chunk's body was read
  // must reach it whole, over HTTP/2 too, where the agent stops reading the rest.
  constexpr std::int64_t kChunk = 16 << 20;
  const std::string id = "early0000000000000000000000000000";
  ASSERT_EQ(post("/api/upload/start", startBody(id, "early.bin", 2 * kChunk)).status, 200);
  const std::string small = "small0000000000000000000000000000";
  ASSERT_EQ(post("/api/upload/start", startBody(small, "small.bin", 10)).status, 200);
  struct Row {
    std::string what, target;
    bool withToken;
    long status;
    std::string body;
  } rows[] = {
      {"no token", "/api/upload/chunk?id=" + id + "&offset=0", false, 401,
       "{\"error\":\"Sesión no válida\",\"ok\":false}\n"},
      {"stale offset", "/api/upload/chunk?id=" + id + "&offset=5", true, 409,
       "{\"offset\":0,\"ok\":false}\n"},
      {"past the size", "/api/upload/chunk?id=" + small + "&offset=0", true, 400,
       "{\"ok\":false}\n"},
  };
  for (const auto& row : rows) {
    HttpCall call = app_->callTo("POST", row.target);
    if (!row.withToken)
      call.headers.clear();
    call.headers.push_back("Expect:");
    call.generatedBody = kChunk;
    const HttpReply r = app_->perform(call);
    ASSERT_TRUE(r.ok()) << row.what << ": " << r.error;
    EXPECT_EQ(r.status, row.status) << row.what;
    EXPECT_EQ(r.body, row.body) << row.what;
  }
  // The connection still serves, and the upload resumes where the agent says.
  const HttpReply status = app_->get("/api/upload/status?id=" + id);
  EXPECT_EQ(status.status, 200);
  EXPECT_NE(status.body.find("\"offset\":0"), std::string::npos) << status.body;
}

TEST_P(Uploads, ChunksOfOneUploadRacingOnOneConnectionEndWithinSeconds) {
  // Three chunks for one id at offset 0, multiplexed on one connection (HTTP/2) or sent on
  // three (HTTP/1.1): one is written, the others learn the offset with a 409, and a fourth
  // request on the same connection is answered meanwhile.
  constexpr std::int64_t kChunk = 16 << 20;
  const std::string id = "race00000000000000000000000000000";
  ASSERT_EQ(post("/api/upload/start", startBody(id, "race.bin", 4 * kChunk)).status, 200);
  const fs::path data = world_.root() / "chunk.bin";
  {
    std::ofstream out(data, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::int64_t at = 0; at < kChunk; at += static_cast<std::int64_t>(block.size())) {
      for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = patternByte(at + static_cast<std::int64_t>(i));
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string url = agent_->appURL("/api/upload/chunk?id=" + id + "&offset=0");
  std::string command = "timeout 60 nghttp";
  if (!GetParam())
    command =
        "for n in 1 2 3; do timeout 60 curl -sk --http1.1 -H 'X-Zuvo-Token: " + app_->token() +
        "' -H 'Expect:' --data-binary @'" + data.string() + "' '" + url +
        "&n='$n & done; wait; echo";
  else
    command += " -H 'x-zuvo-token: " + app_->token() + "' -d '" + data.string() + "' '" + url +
               "' '" + url + "&b=1' '" + url + "&c=2' '" + agent_->appURL("/api/status") + "'";
  const auto begun = std::chrono::steady_clock::now();
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out;
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30)) << out;
  const auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("{\"offset\":" + std::to_string(kChunk) + ",\"ok\":true}"), 1u) << out;
  EXPECT_EQ(count("\"ok\":false}"), 2u) << out;
  if (GetParam()) {
    EXPECT_EQ(count("\"lan\":true"), 1u) << out;
  }
  const HttpReply status = app_->get("/api/upload/status?id=" + id);
  EXPECT_NE(status.body.find("\"offset\":" + std::to_string(kChunk)), std::string::npos)
      << status.body;
  EXPECT_TRUE(fileMatchesPattern(partialDir() / (id + ".part"), kChunk));
}

// Uploads that the phone never finished, staged as an earlier run would have left them. At
// start-up the agent removes those whose record and data were both unchanged for more than a
// week, logs how many and how much space that freed, and keeps the rest, which still resume.
class AbandonedUploads : public LiveAgentTest {
protected:
  fs::path partialDir() const { return world_.recvDir() / ".partial"; }

  // An upload's record and data as the agent writes them, last changed the given days ago.
  void stage(const std::string& id, const std::string& name, std::size_t size,
             const std::string& data, int recordDays, int dataDays) {
    const std::string record = R"({"id":")" + id + R"(","name":")" + name + R"(","size":)" +
                               std::to_string(size) +
                               R"(,"type":"image/jpeg","modified":1623752430456,"created":1)" + "}";
    ASSERT_TRUE(platform::writeWholeFile(partialDir() / (id + ".json"), record, 0600));
    ASSERT_TRUE(platform::writeWholeFile(partialDir() / (id + ".part"), data, 0600));
    makeOld(partialDir() / (id + ".json"), recordDays);
    makeOld(partialDir() / (id + ".part"), dataDays);
    stagedBytes_[id] = static_cast<std::int64_t>(record.size() + data.size());
  }

  std::map<std::string, std::int64_t> stagedBytes_;
};

INSTANTIATE_TEST_SUITE_P(Protocols, AbandonedUploads, ::testing::Bool(), protocolName);

TEST_P(AbandonedUploads, StartUpRemovesThoseLeftForAWeekAndTheRestResume) {
  ASSERT_TRUE(platform::createDirectories(partialDir()));
  const std::string recent(700 << 10, 'r'), moving(200 << 10, 'm');
  stage("viejo01", "viejo.mov", 5 << 20, std::string(3 << 20, 'v'), 8, 8);
  stage("viejo02", "otro.mov", 1 << 20, std::string(100 << 10, 'o'), 30, 9);
  stage("reciente", "reciente.jpg", recent.size() + 4, recent, 6, 6);
  stage("activa", "activa.jpg", moving.size() + 4, moving, 30, 2);
  ASSERT_TRUE(platform::writeWholeFile(partialDir() / "notas.txt", "del usuario", 0644));
  makeOld(partialDir() / "notas.txt", 60);

  startAgent();
  if (HasFatalFailure())
    return;

  // 3 MiB and 100 KiB of data and two short records: "3.10 MB".
  const std::int64_t freed = stagedBytes_["viejo01"] + stagedBytes_["viejo02"];
  ASSERT_GT(freed, (3 << 20) + (100 << 10));
  ASSERT_LT(freed, (3 << 20) + (100 << 10) + 1024);
  EXPECT_TRUE(std::regex_search(
      agent_->err(),
      std::regex("(^|\n)\\d\\d:\\d\\d:\\d\\d Borré 2 subidas sin terminar con más de 7 días sin "
                 "cambios; liberé 3\\.10 MB\n")))
      << agent_->err();
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(partialDir()))
    left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"reciente.json", "reciente.part", "activa.json",
                                         "activa.part", "notas.txt"}));

  // The two that stayed go on where they stopped, and arrive whole.
  for (const auto& [id, name, before] :
       {std::tuple{std::string("reciente"), std::string("reciente.jpg"), recent},
        std::tuple{std::string("activa"), std::string("activa.jpg"), moving}}) {
    SCOPED_TRACE(id);
    const std::size_t size = before.size() + 4;
    const HttpReply resumed = app_->post("/api/upload/start", startBody(id, name, size));
    EXPECT_EQ(resumed.body, "{\"offset\":" + std::to_string(before.size()) + ",\"ok\":true}\n");
    EXPECT_EQ(app_->post("/api/upload/chunk?id=" + id + "&offset=" + std::to_string(before.size()),
                         "tail")
                  .status,
              200);
    const HttpReply done = app_->post("/api/upload/finish", finishBody(id));
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_TRUE(slurp(world_.recvDir() / name) == before + "tail");
  }
}

// A start with nothing to remove says nothing about it.
TEST_P(AbandonedUploads, NothingToRemoveLogsNothing) {
  ASSERT_TRUE(platform::createDirectories(partialDir()));
  stage("reciente", "reciente.jpg", 10, "12345", 1, 1);
  startAgent();
  if (HasFatalFailure())
    return;
  EXPECT_EQ(agent_->err().find("Borré"), std::string::npos) << agent_->err();
  EXPECT_TRUE(fs::exists(partialDir() / "reciente.part"));
}

} // namespace
} // namespace zuvo::test
