// The upload routes of the app server, through the token gate and the router: the protocol's
// scenario tables with the token in the header, and the open-received route.
#include "agent/agent.hpp"
#include "agent/routes.hpp"
#include "support/agent/upload_scenarios.hpp"
#include "support/engine/recorder.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

namespace zuvo::agent {
namespace {

using platform::testing::ScopedEnv;
using platform::testing::ScratchDir;

constexpr char kToken[] = "00112233445566778899aabbccddeeff0011";

class UploadRoutes : public ::testing::Test {
protected:
  void SetUp() override {
    // Must come first: with an empty scratch path the folders below would be relative and land in
    // the working directory.
    ASSERT_FALSE(scratch_.path().empty());
    agent_.token = kToken;
    agent_.partialDir = scratch_ / "partial";
    agent_.recvDir = scratch_ / "Zuvo Received";
    ASSERT_TRUE(platform::createDirectories(agent_.partialDir));
    ASSERT_TRUE(platform::createDirectories(agent_.recvDir));
  }

  ScratchDir scratch_;
  Agent agent_;
  // Declared after agent_ because it is built from it. That happens before SetUp fills in the
  // token and folders, so the routes have to read them from agent_ at request time.
  http::Handler app_ = appRoutes(agent_);
};

// The page's way of calling: POST with the token in the header.
class GatedClient final : public test::uploads::UploadClient {
public:
  explicit GatedClient(const http::Handler& app) : app_(app) {}
  test::uploads::Reply post(const std::string& target, const std::string& body) override {
    const auto rec =
        test::serve(app_, test::makeRequest("POST", target, {{"X-Zuvo-Token", kToken}}, body));
    return {rec.status, rec.sent.get("Content-Type"), rec.body};
  }

private:
  // Only a reference, so the handler has to outlive the client.
  const http::Handler& app_;
};

// The scenarios run one after another against the same agent and the same two folders.
TEST_F(UploadRoutes, ScenariosThroughTheGate) {
  GatedClient client(app_);
  for (const auto& s : test::uploads::protocolScenarios())
    test::uploads::runScenario(s, client, {agent_.partialDir, agent_.recvDir});
}

TEST_F(UploadRoutes, EveryUploadRouteIsGated) {
  for (const char* route : {"/api/upload/start", "/api/upload/status", "/api/upload/chunk",
                            "/api/upload/finish", "/api/open-received"}) {
    const auto rec = test::serve(
        app_, test::makeRequest("POST", route, {}, R"({"id":"a","name":"a","size":1})"));
    EXPECT_EQ(rec.status, 401) << route;
    EXPECT_EQ(rec.body, "{\"error\":\"Sesión no válida\",\"ok\":false}\n") << route;
  }
  // A refused start must leave nothing behind, so the gate has to act before the upload code
  // touches the disk.
  EXPECT_TRUE(std::filesystem::is_empty(agent_.partialDir));
}

TEST_F(UploadRoutes, OpenReceivedShowsTheFolderAndAlwaysAnswersOk) {
  // First no program at all on PATH, then a stand-in, found first, that records its argument.
  ScratchDir bin;
  // The folder is still empty, so no opener can be found, and the route must answer ok all the
  // same.
  ScopedEnv path("PATH", bin.path().string());
  const auto open = [&] {
    return test::serve(app_,
                       test::makeRequest("POST", "/api/open-received", {{"X-Zuvo-Token", kToken}}));
  };
  auto rec = open();
  EXPECT_EQ(rec.status, 200);
  EXPECT_EQ(rec.sent.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(rec.body, "{\"ok\":true}\n");

  const auto report = bin / "report";
  // The argument is written to tmp and then renamed, because waitForFile only checks that report
  // exists and could otherwise see it half written. printf repeats its format for each argument,
  // so two arguments would give two bracketed parts.
  platform::testing::writeScript(bin / "xdg-open",
                                 "printf '[%s]' \"$@\" > '" + (bin / "tmp").string() + "'\nmv '" +
                                     (bin / "tmp").string() + "' '" + report.string() + "'\n");
  ScopedEnv withMv("PATH", bin.path().string() + ":/usr/bin:/bin");
  rec = open();
  EXPECT_EQ(rec.body, "{\"ok\":true}\n");
  ASSERT_TRUE(platform::testing::waitForFile(report));
  EXPECT_EQ(platform::testing::fileText(report), "[" + agent_.recvDir.string() + "]");
}

} // namespace
} // namespace zuvo::agent
