// A test that runs the real agent in a world of its own and talks to its app server as the page
// does; the parameter says whether the client speaks HTTP/2. The stand-in certutil and xdg-open
// keep the agent away from the machine's certificate store and browser.
#pragma once

#include "support/agent/agent_process.hpp"
#include "support/agent/app_client.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <signal.h>
#include <string>
#include <vector>

namespace zuvo::test {

class LiveAgentTest : public ::testing::TestWithParam<bool> {
protected:
  LiveAgentTest() {
    world_.addProgram("certutil");
    world_.addProgram("xdg-open");
  }

  // `launcher` runs before the agent (strace, say).
  void startAgent(std::vector<std::string> launcher = {}) {
    agent_.emplace(world_, std::move(launcher));
    ASSERT_TRUE(agent_->waitForBanner()) << agent_->err();
    app_.emplace(*agent_, GetParam());
  }

  // Stops the agent as Ctrl+C does and starts it again in the same world.
  void restartAgent() {
    app_.reset();
    agent_->signal(SIGINT);
    ASSERT_EQ(agent_->waitForExit(), 0) << agent_->err();
    agent_.reset();
    startAgent();
  }

  AgentWorld world_;
  std::optional<AgentProcess> agent_;
  std::optional<AppClient> app_;
};

} // namespace zuvo::test
