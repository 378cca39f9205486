// What the agent promises with a 200 to a chunk or a finish is on the storage device, not only in
// the page cache: the real agent runs under strace, which records its flushes and renames with the
// files they touch, and in a second table makes every flush fail.
#include "support/agent/live_agent_fixture.hpp"
#include "support/file_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <signal.h>
#include <sstream>
#include <sys/types.h>

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;

std::string protocolName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "h2" : "h1";
}

std::string startBody(const std::string& id, const std::string& name, std::size_t size) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","size":)" + std::to_string(size) +
         R"(,"type":"application/octet-stream","modified":0})";
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

class DurableUploads : public LiveAgentTest {
protected:
  // The calls that make written bytes and names durable, and those that move and remove files.
  void startTraced(bool failFlushes) {
    // LeakSanitizer stops the process with ptrace at exit, which a traced process cannot allow.
    world_.setEnv("ASAN_OPTIONS", "detect_leaks=0");
    std::vector<std::string> strace = {
        "strace",
        "-f",
        "-qq",
        "-y",
        "-o",
        trace().string(),
        "-e",
        "trace=execve,fdatasync,fsync,sync_file_range,rename,renameat,renameat2,unlink,unlinkat"};
    if (failFlushes) {
      strace.push_back("-e");
      strace.push_back("inject=fdatasync,fsync:error=EIO");
    }
    startAgent(std::move(strace));
  }

  // strace passes no signal on to the program it runs: Ctrl+C goes to the agent itself, and
  // strace ends with it.
  void TearDown() override {
    app_.reset();
    const pid_t pid = agentPid();
    if (pid <= 0 || !agent_)
      return;
    ::kill(pid, SIGINT);
    if (!agent_->waitForExit(std::chrono::seconds(20))) {
      ::kill(pid, SIGKILL);
      (void)agent_->waitForExit();
    }
  }

  // The agent's process: the first program strace started.
  pid_t agentPid() const {
    for (const auto& line : linesOf(slurp(trace()))) {
      if (line.find(" execve(") == std::string::npos)
        continue;
      pid_t pid = 0;
      std::from_chars(line.data(), line.data() + line.size(), pid);
      return pid;
    }
    return -1;
  }

  fs::path trace() const { return world_.root() / "trace.txt"; }
  fs::path partialDir() const { return world_.recvDir() / ".partial"; }

  // The index of the first trace line from `from` on that holds every one of the texts; -1 when
  // none does.
  static int find(const std::vector<std::string>& lines, std::vector<std::string> texts,
                  int from = 0) {
    for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i) {
      bool all = true;
      for (const auto& t : texts)
        all = all && lines[static_cast<std::size_t>(i)].find(t) != std::string::npos;
      if (all)
        return i;
    }
    return -1;
  }

  HttpReply post(const std::string& target, const std::string& body) {
    const HttpReply r = app_->post(target, body);
    EXPECT_TRUE(r.ok()) << target << ": " << r.error;
    return r;
  }
};

INSTANTIATE_TEST_SUITE_P(Protocols, DurableUploads, ::testing::Bool(), protocolName);

// A chunk's bytes go to storage while its body arrives and are flushed before its 200; the
// finish flushes the file, renames it, flushes the received folder, and only then removes the
// upload's record and answers.
TEST_P(DurableUploads, ChunkAndFinishAreFlushedBeforeTheirReplies) {
  startTraced(false);
  ASSERT_FALSE(HasFatalFailure());
  const std::string id = "durable0000000000000000000000000";
  const std::string bytes(4 << 20, 'd');
  ASSERT_EQ(post("/api/upload/start", startBody(id, "seguro.bin", bytes.size())).status, 200);
  const std::string part = "<" + (partialDir() / (id + ".part")).string() + ">";

  ASSERT_EQ(post("/api/upload/chunk?id=" + id + "&offset=0", bytes).status, 200);
  // Read the moment the reply has come: strace writes each call's line as the call returns.
  const auto afterChunk = linesOf(slurp(trace()));
  EXPECT_NE(find(afterChunk, {"sync_file_range(", part, "SYNC_FILE_RANGE_WRITE"}), -1)
      << slurp(trace());
  EXPECT_NE(find(afterChunk, {"fdatasync(", part, "= 0"}), -1) << slurp(trace());

  const HttpReply done = post("/api/upload/finish", R"({"id":")" + id + R"("})");
  ASSERT_EQ(done.status, 200) << done.body;
  const auto lines = linesOf(slurp(trace()));
  const int chunkLines = static_cast<int>(afterChunk.size());
  const int flushed = find(lines, {"fdatasync(", part}, chunkLines);
  const int renamed = find(lines,
                           {"rename", (partialDir() / (id + ".part")).string(),
                            (world_.recvDir() / "seguro.bin").string()},
                           flushed);
  const int folder = find(lines, {"fsync(", "<" + world_.recvDir().string() + ">"}, renamed);
  const int unrecorded = find(lines, {"unlink", (partialDir() / (id + ".json")).string()}, folder);
  EXPECT_NE(flushed, -1) << slurp(trace());
  EXPECT_NE(renamed, -1) << slurp(trace());
  EXPECT_NE(folder, -1) << slurp(trace());
  EXPECT_NE(unrecorded, -1) << slurp(trace());
  EXPECT_TRUE(slurp(world_.recvDir() / "seguro.bin") == bytes);
}

// When storage cannot confirm the bytes, the phone is not told they are safe: the chunk answers
// 500 and the finish moves nothing, so the upload can be finished once storage works again.
TEST_P(DurableUploads, AFlushThatFailsIsNeverAnsweredWithSuccess) {
  startTraced(true);
  ASSERT_FALSE(HasFatalFailure());
  const std::string id = "unsafe00000000000000000000000000";
  const std::string bytes(1 << 20, 'u');
  ASSERT_EQ(post("/api/upload/start", startBody(id, "inseguro.bin", bytes.size())).status, 200);

  const HttpReply chunk = post("/api/upload/chunk?id=" + id + "&offset=0", bytes);
  EXPECT_EQ(chunk.status, 500);
  EXPECT_EQ(chunk.body, "{\"ok\":false}\n");
  // The bytes stay written, as after any failed chunk, and the finish may try them.
  EXPECT_EQ(post("/api/upload/status?id=" + id, "").body,
            "{\"offset\":" + std::to_string(bytes.size()) +
                ",\"ok\":true,\"size\":" + std::to_string(bytes.size()) + "}\n");
  const HttpReply done = post("/api/upload/finish", R"({"id":")" + id + R"("})");
  EXPECT_EQ(done.status, 500);
  EXPECT_FALSE(fs::exists(world_.recvDir() / "inseguro.bin"));
  EXPECT_TRUE(fs::exists(partialDir() / (id + ".part")));
  EXPECT_TRUE(fs::exists(partialDir() / (id + ".json")));
}

} // namespace
} // namespace zuvo::test
