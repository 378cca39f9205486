// Ctrl+C while a request is still in progress: the agent gives it the 3-second grace, then exits
// with status 0; a second Ctrl+C does not cut the grace short.
#include "support/agent/agent_process.hpp"
#include "support/curl_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <signal.h>
#include <stdio.h>
#include <thread>

namespace zuvo::test {
namespace {

TEST(Stop, InterruptWithAChunkInProgressExitsZeroAfterTheGrace) {
  AgentWorld world;
  world.addProgram("xdg-open");
  AgentProcess agent(world);
  ASSERT_TRUE(agent.waitForBanner()) << agent.err();

  HttpCall start;
  start.method = "POST";
  start.url = agent.appURL("/api/upload/start");
  start.caPath = agent.caPath();
  start.headers = {"X-Zuvo-Token: " + agent.token(), "Content-Type: application/json"};
  start.body = R"({"id":"slowupload","name":"slow.bin","size":10000000,"type":"","modified":0})";
  ASSERT_EQ(fetch(start).status, 200);

  // A phone on a slow link: the chunk's header and a little of its body, then nothing.
  const std::string script =
      "import socket,ssl,sys,time\n"
      "c=ssl.create_default_context(cafile=sys.argv[1])\n"
      "s=c.wrap_socket(socket.create_connection(('127.0.0.1',int(sys.argv[2]))),server_hostname='"
      "127.0.0.1')\n"
      "s.sendall(b'POST /api/upload/chunk?id=slowupload&offset=0 HTTP/1.1\\r\\nHost: x\\r\\n"
      "X-Zuvo-Token: '+sys.argv[3].encode()+b'\\r\\nContent-Length: "
      "10000000\\r\\n\\r\\n'+b'x'*1000)\n"
      "print('sent',flush=True)\n"
      "s.settimeout(30)\n"
      "try: s.recv(1)\n"
      "except Exception: pass\n";
  const std::string command = "python3 -c \"$ZUVO_SCRIPT\" '" + agent.caPath() + "' " +
                              std::to_string(agent.appPort()) + " " + agent.token();
  ::setenv("ZUVO_SCRIPT", script.c_str(), 1);
  FILE* slow = ::popen(command.c_str(), "r");
  ASSERT_NE(slow, nullptr);
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, slow), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const auto before = std::chrono::steady_clock::now();
  agent.signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  agent.signal(SIGINT); // ignored while stopping
  const auto status = agent.waitForExit(std::chrono::seconds(20));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  ::pclose(slow);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_GT(seconds, 2.5);
  EXPECT_LT(seconds, 5.0);
}

// The banner says "Ctrl+C para cerrar": a Ctrl+C the moment it appears stops the agent as any
// other does. Several starts in one world, since the moment is short.
TEST(Stop, InterruptRightAfterTheBannerExitsZero) {
  AgentWorld world;
  world.addProgram("xdg-open");
  for (int start = 0; start < 10; ++start) {
    AgentProcess agent(world);
    ASSERT_TRUE(agent.waitForBanner()) << agent.err();
    agent.signal(SIGINT);
    const auto status = agent.waitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "start " << start;
    EXPECT_EQ(*status, 0) << "start " << start;
  }
}

} // namespace
} // namespace zuvo::test
