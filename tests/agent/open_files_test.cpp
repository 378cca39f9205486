// One device holding hundreds of idle connections to the setup server, which anyone on the LAN
// reaches, must not keep other clients out: the agent raises its soft limit on open descriptors
// to the hard limit at start, as the common soft limit of 1024 is about a thousand connections.
#include "support/agent/agent_process.hpp"
#include "support/raw_connection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zuvo::test {
namespace {

constexpr const char* kGetSetupPage = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

// The soft limit on open files of a running process, from /proc/<pid>/limits.
std::string softOpenFileLimit(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max open files", 0) != 0)
      continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft;
    fields >> soft;
    return soft;
  }
  return "";
}

TEST(OpenFiles, IdleConnectionsPastTheStartingSoftLimitKeepNoClientOut) {
  AgentWorld world;
  world.addProgram("xdg-open");
  // Started with a soft limit of 256 under a hard limit of 4096; prlimit execs the agent in its
  // own process.
  AgentProcess agent(world, {"prlimit", "--nofile=256:4096", "--"});
  ASSERT_TRUE(agent.waitForBanner()) << agent.err();
  EXPECT_EQ(softOpenFileLimit(agent.pid()), "4096");

  // More idle connections than the starting limit had descriptors for: each waits in the
  // header's time limit and holds one.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 400; ++i) {
    idle.push_back(std::make_unique<RawConnection>(agent.setupPort()));
    ASSERT_TRUE(idle.back()->connected()) << "connection " << i;
  }
  // Well within the idle connections' 10-second header limit, which would otherwise free
  // descriptors and let the newcomer in late.
  RawConnection newcomer(agent.setupPort());
  ASSERT_TRUE(newcomer.connected());
  ASSERT_TRUE(newcomer.send(kGetSetupPage));
  EXPECT_TRUE(newcomer.readUntil("\r\n\r\n", std::chrono::seconds(4)));
  EXPECT_EQ(newcomer.received().rfind("HTTP/1.1 200 ", 0), 0u) << newcomer.received().substr(0, 60);
  // Every idle connection was taken in: a request on the last one is answered too.
  ASSERT_TRUE(idle.back()->send(kGetSetupPage));
  EXPECT_TRUE(idle.back()->readUntil("HTTP/1.1 200 ", std::chrono::seconds(4)));
}

} // namespace
} // namespace zuvo::test
