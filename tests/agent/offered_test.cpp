// PC files offered to the phone, on the real agent over HTTP/1.1 and HTTP/2: picked through the
// desktop's file dialog (a stand-in zenity), listed, downloaded with ranges and conditions, and
// removed; the state file that carries them across a restart; and a download that outlives the
// removal of its entry.
#include "platform/platform.hpp"
#include "support/agent/agent_process.hpp"
#include "support/agent/app_client.hpp"
#include "support/agent/download_cases.hpp"
#include "support/agent/live_agent_fixture.hpp"
#include "support/file_text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <signal.h>
#include <sstream>

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef0123";

void setModTime(const fs::path& p, std::int64_t unix) {
  using namespace std::chrono;
  std::error_code ec;
  fs::last_write_time(p, file_clock::from_sys(sys_seconds{seconds{unix}}), ec);
  ASSERT_FALSE(ec) << p << ": " << ec.message();
}

// The ids of a reply's entries, in the reply's order.
std::vector<std::string> idsIn(const std::string& body) {
  static const std::regex re(R"re("id":"([0-9a-f]{24})")re");
  std::vector<std::string> ids;
  for (std::sregex_iterator it(body.begin(), body.end(), re), end; it != end; ++it)
    ids.push_back((*it)[1].str());
  return ids;
}

// One entry as replies carry it.
std::string entry(const std::string& id, const std::string& name, std::size_t size,
                  std::int64_t modified, const std::string& type) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","size":)" + std::to_string(size) +
         R"(,"modified":)" + std::to_string(modified) + R"(,"type":")" + type + R"("})";
}

// The list reply with these entries (a JSON list, or null); no texts were sent in these tests, so
// their revision is 0.
std::string listReply(const std::string& files) {
  return R"({"files":)" + files + R"(,"ok":true,"texts_revision":0})" + "\n";
}

std::string protocolName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "h2" : "h1";
}

// One agent in a world with a display (so that the dialog is tried) and a folder of PC files.
// The parameter says whether the client speaks HTTP/2.
class Offered : public LiveAgentTest {
protected:
  void SetUp() override {
    world_.setEnv("DISPLAY", ":99");
    ASSERT_TRUE(platform::createDirectories(pc_));
  }

  // The next dialog prints `output` and ends with `status`, as zenity does after the user chose.
  void dialogAnswers(const std::string& output, int status = 0) {
    const fs::path answer = world_.root() / "dialog-answer.txt";
    std::ofstream(answer, std::ios::binary | std::ios::trunc) << output;
    world_.addProgram("zenity", "cat '" + answer.string() + "'\nexit " + std::to_string(status));
  }

  fs::path pcFile(const std::string& name, const std::string& bytes, std::int64_t modUnix) {
    const fs::path p = pc_ / name;
    EXPECT_TRUE(platform::writeWholeFile(p, bytes, 0644)) << p;
    setModTime(p, modUnix);
    return p;
  }

  HttpReply call(const std::string& method, const std::string& target,
                 std::vector<std::string> headers = {}) {
    HttpCall c = app_->callTo(method, target);
    c.headers.insert(c.headers.end(), headers.begin(), headers.end());
    const HttpReply r = app_->perform(c);
    EXPECT_TRUE(r.ok()) << method << " " << target << ": " << r.error;
    EXPECT_EQ(r.protoMajor, GetParam() ? 2 : 1) << method << " " << target;
    return r;
  }

  fs::path pc_ = world_.root() / "pc";
};

INSTANTIATE_TEST_SUITE_P(Protocols, Offered, ::testing::Bool(), protocolName);

// Every row of the download table, on files that the agent found in its state file at start.
TEST_P(Offered, DownloadTable) {
  writeDownloadFiles(pc_);
  writeDownloadState(world_, kToken, pc_);
  startAgent();
  ASSERT_EQ(agent_->token(), kToken);

  std::vector<http::Header::Field> notFoundHeader;
  std::string notFoundBody;
  int notFoundRows = 0;
  for (const auto& c : downloadCases()) {
    SCOPED_TRACE(c.name);
    writeDownloadFiles(pc_);
    if (c.before)
      c.before(pc_);
    const Reply reply = toReply(call(c.method, c.target, headerLines(c.request)));
    EXPECT_EQ(reply.status, c.status);
    for (const auto& [name, value] : c.want)
      EXPECT_EQ(reply.header.get(name), value) << name;
    for (const auto& name : c.absent)
      EXPECT_FALSE(reply.header.has(name)) << name;
    EXPECT_EQ(reply.header.get("X-Content-Type-Options"), "nosniff");
    if (c.body)
      c.body(reply);
    if (isNotFoundCase(c)) {
      // Nothing tells the cases apart; only the date moves on.
      http::Header h = reply.header;
      h.del("Date");
      if (notFoundRows++ == 0) {
        notFoundHeader = h.fields();
        notFoundBody = reply.body;
      }
      EXPECT_EQ(h.fields(), notFoundHeader);
      EXPECT_EQ(reply.body, notFoundBody);
    }
  }
  EXPECT_GE(notFoundRows, 3);
}

TEST_P(Offered, PickListDownloadAndRemove) {
  startAgent();
  const std::string clip(300, 'c'), notes = "notas\n", photo(77, 'p');
  const fs::path clipPath = pcFile("clip.MOV", clip, 1700000000);
  const fs::path notesPath = pcFile("notes", notes, 1700000200);
  const fs::path photoPath = pcFile("photo.heif", photo, 1700000100);
  ASSERT_TRUE(platform::createDirectories(pc_ / "Old.Photos"));
  // What the user chose, as a dialog may print it: blanks and carriage returns around the paths,
  // empty lines, a folder and a path that is gone by now.
  dialogAnswers("  " + clipPath.string() + "\r\n\n" + (pc_ / "Old.Photos").string() + "\n" +
                (pc_ / "gone.txt").string() + "\n\t" + notesPath.string() + " \r\n" +
                photoPath.string());

  const HttpReply picked = call("POST", "/api/pick");
  ASSERT_EQ(picked.status, 200) << picked.body;
  EXPECT_EQ(world_.calls("zenity").size(), 1u);
  const auto ids = idsIn(picked.body);
  ASSERT_EQ(ids.size(), 3u) << picked.body;
  const std::string clipEntry =
      entry(ids[0], "clip.MOV", clip.size(), 1700000000, "video/quicktime");
  const std::string notesEntry =
      entry(ids[1], "notes", notes.size(), 1700000200, "application/octet-stream");
  const std::string photoEntry =
      entry(ids[2], "photo.heif", photo.size(), 1700000100, "image/heic");
  EXPECT_EQ(picked.body, R"({"files":[)" + clipEntry + "," + notesEntry + "," + photoEntry +
                             R"(],"ok":true})" + "\n");
  EXPECT_EQ(picked.header("Content-Type"), "application/json; charset=utf-8");

  // Newest first, and never where the files live.
  const HttpReply listed = call("GET", "/api/files");
  EXPECT_EQ(listed.body, listReply("[" + notesEntry + "," + photoEntry + "," + clipEntry + "]"));

  // Downloads: whole, a range, and a condition the browser's copy already meets.
  const HttpReply whole = call("GET", "/file/" + ids[0]);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, clip);
  EXPECT_EQ(whole.header("Content-Type"), "video/quicktime");
  EXPECT_EQ(whole.header("Content-Disposition"),
            "inline; filename=\"clip.MOV\"; filename*=UTF-8''clip.MOV");
  // The page's way: the token in the query, no header.
  HttpCall viaQuery = app_->callTo("GET", "/file/" + ids[1] + "?token=" + app_->token());
  viaQuery.headers.clear();
  const HttpReply saved = app_->perform(viaQuery);
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, notes);
  const HttpReply part = call("GET", "/file/" + ids[0], {"Range: bytes=100-149"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 100-149/300");
  EXPECT_EQ(part.body, clip.substr(100, 50));
  const HttpReply same =
      call("GET", "/file/" + ids[2], {"If-Modified-Since: " + whole.header("Last-Modified")});
  EXPECT_EQ(same.status, 200) << "the photo is newer than the clip";
  const HttpReply unchanged =
      call("GET", "/file/" + ids[0], {"If-Modified-Since: " + whole.header("Last-Modified")});
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.body, "");

  // Removal takes the entry only; the file stays on the PC.
  EXPECT_EQ(call("POST", "/api/remove?id=" + ids[0]).body, "{\"ok\":true}\n");
  EXPECT_EQ(call("POST", "/api/remove?id=nothing").body, "{\"ok\":true}\n");
  EXPECT_EQ(call("GET", "/file/" + ids[0]).status, 404);
  EXPECT_TRUE(fs::exists(clipPath));
  EXPECT_EQ(call("GET", "/api/files").body, listReply("[" + notesEntry + "," + photoEntry + "]"));
  const std::string state = slurp(world_.dataDir() / "state.json");
  EXPECT_EQ(state.find(ids[0]), std::string::npos) << state;
  EXPECT_LT(state.find(ids[1]), state.find(ids[2])) << "sorted by name: " << state;

  // A file deleted on the PC leaves the next list.
  ASSERT_TRUE(platform::removeFile(notesPath));
  EXPECT_EQ(call("GET", "/api/files").body, listReply("[" + photoEntry + "]"));
}

TEST_P(Offered, CancelledAndFailedDialogs) {
  startAgent();
  dialogAnswers("", 1);
  HttpReply r = call("POST", "/api/pick");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"files\":null,\"ok\":true}\n");

  dialogAnswers("", 255);
  r = call("POST", "/api/pick");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"No pude abrir el selector\",\"ok\":false}\n");
  EXPECT_EQ(world_.calls("zenity").size(), 2u);
  EXPECT_EQ(call("GET", "/api/files").body, listReply("null"));
}

TEST_P(Offered, NoDisplayMeansNoDialog) {
  world_.setEnv("DISPLAY", "");
  startAgent();
  dialogAnswers(pcFile("a.txt", "a", 1700000000).string());
  const HttpReply r = call("POST", "/api/pick");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"No pude abrir el selector\",\"ok\":false}\n");
  EXPECT_TRUE(world_.calls("zenity").empty());
}

TEST_P(Offered, StateFileKeepsTheListAcrossARestart) {
  startAgent();
  const std::string token = agent_->token();
  const fs::path a = pcFile("Café menú.pdf", "%PDF-1.7\n", 1700000000);
  const fs::path b = pcFile("b.mp4", std::string(1000, 'v'), 1700000300);
  dialogAnswers(a.string() + "\n" + b.string() + "\n");
  const HttpReply picked = call("POST", "/api/pick");
  ASSERT_EQ(picked.status, 200);
  const auto ids = idsIn(picked.body);
  ASSERT_EQ(ids.size(), 2u);
  const std::string before = call("GET", "/api/files").body;

  restartAgent();
  EXPECT_EQ(agent_->token(), token);
  EXPECT_EQ(call("GET", "/api/files").body, before);
  const HttpReply got = call("GET", "/file/" + ids[0], {"Range: bytes=-2"});
  EXPECT_EQ(got.status, 206);
  EXPECT_EQ(got.body, "7\n");
  EXPECT_EQ(got.header("Content-Disposition"),
            "inline; filename=\"Café menú.pdf\"; filename*=UTF-8''Caf%C3%A9%20men%C3%BA.pdf");

  // A removal is kept too.
  EXPECT_EQ(call("POST", "/api/remove?id=" + ids[1]).status, 200);
  restartAgent();
  const auto left = idsIn(call("GET", "/api/files").body);
  EXPECT_EQ(left, std::vector<std::string>{ids[0]});
}

// The entry, and even the file on the PC, go while the phone is still reading: the download
// ends whole all the same. The file is far larger than the socket buffers hold, so the agent is
// still reading it when the entry goes.
TEST_P(Offered, RemovalDuringADownloadDoesNotStopIt) {
  startAgent();
  constexpr std::int64_t kSize = 48 << 20;
  std::string content(static_cast<std::size_t>(kSize), '\0');
  for (std::int64_t i = 0; i < kSize; ++i)
    content[static_cast<std::size_t>(i)] = patternByte(i);
  const fs::path big = pcFile("big.bin", content, 1700000000);
  content = {};
  dialogAnswers(big.string());
  const auto ids = idsIn(call("POST", "/api/pick").body);
  ASSERT_EQ(ids.size(), 1u);

  AppClient other(*agent_, GetParam()); // the page's other requests use their own connection
  std::int64_t receivedAtRemoval = -1;
  std::optional<HttpReply> removed, refetched;
  HttpCall download = app_->callTo("GET", "/file/" + ids[0]);
  download.keepBody = false;
  download.checkPattern = true;
  std::int64_t received = 0;
  download.onBody = [&](std::string_view piece) {
    received += static_cast<std::int64_t>(piece.size());
    if (!removed) {
      receivedAtRemoval = received;
      removed = other.post("/api/remove?id=" + ids[0], "");
      refetched = other.get("/file/" + ids[0]);
      EXPECT_TRUE(platform::removeFile(big));
    }
    return true;
  };
  const HttpReply r = app_->perform(download);
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_TRUE(removed && refetched);
  EXPECT_EQ(removed->body, "{\"ok\":true}\n");
  EXPECT_EQ(refetched->status, 404);
  EXPECT_LT(receivedAtRemoval, kSize);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.bodyBytes, kSize);
  EXPECT_TRUE(r.patternOk);
  EXPECT_EQ(call("GET", "/api/files").body, listReply("null"));
}

} // namespace
} // namespace zuvo::test
