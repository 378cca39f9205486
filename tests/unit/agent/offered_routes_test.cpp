// The offered-file routes through the app's route tree: gate, forwarding and the Agent's own
// registry, lock and state file.
#include "agent/agent.hpp"
#include "agent/routes.hpp"
#include "support/engine/recorder.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

namespace zuvo::agent {
namespace {

using test::makeRequest;
using test::serve;

constexpr char kToken[] = "00112233445566778899aabbccddeeff0011";
constexpr char kId[] = "0123456789abcdef01234567";

// The steps share one Agent and depend on their order: the removal empties its registry, so the
// list and download checks have to come first.
TEST(OfferedRoutes, ListDownloadRemoveThroughTheGate) {
  platform::testing::ScratchDir dir;
  const auto path = dir / "menú.txt";
  ASSERT_TRUE(platform::writeWholeFile(path, "hola", 0644));
  Agent a;
  a.token = kToken;
  a.statePath = dir / "state.json";
  // Both numbers are registered as zero, yet the list must report size 4, the length of "hola", so
  // the size comes from the file on disk.
  a.files[kId] = offered::SendFile{kId, "menú.txt", path.string(), 0, 0, "text/plain"};
  const auto app = appRoutes(a);
  const std::vector<http::Header::Field> tok = {{"X-Zuvo-Token", kToken}};

  auto rec = serve(app, makeRequest("GET", "/api/files", tok));
  EXPECT_EQ(rec.status, 200);
  EXPECT_NE(rec.body.find("\"size\":4"), std::string::npos) << rec.body;
  EXPECT_EQ(rec.sent.get("X-Frame-Options"), "DENY");

  rec = serve(app, makeRequest("GET", std::string("/file/") + kId + "?token=" + kToken));
  EXPECT_EQ(rec.status, 200);
  EXPECT_EQ(rec.body, "hola");
  // The name is sent twice, raw and percent-encoded; ú is the UTF-8 bytes C3 BA, hence %C3%BA.
  EXPECT_EQ(rec.sent.get("Content-Disposition"),
            "inline; filename=\"menú.txt\"; filename*=UTF-8''men%C3%BA.txt");
  EXPECT_EQ(rec.sent.get("X-Content-Type-Options"), "nosniff");

  // Without a token the download is refused, but the bare /file still gets its redirect.
  EXPECT_EQ(serve(app, makeRequest("GET", std::string("/file/") + kId)).status, 401);
  EXPECT_EQ(serve(app, makeRequest("GET", "/file")).status, 301);

  rec = serve(app, makeRequest("POST", std::string("/api/remove?id=") + kId, tok));
  EXPECT_EQ(rec.body, "{\"ok\":true}\n");
  EXPECT_TRUE(a.files.empty());
  // With the last file gone the state file holds null, not an empty list, and it is already
  // rewritten when the reply is back.
  EXPECT_EQ(platform::testing::fileText(a.statePath),
            std::string("{\n  \"token\": \"") + kToken + "\",\n  \"files\": null\n}");

  // The token is right here, so the 404 comes from the removed id and not from the gate.
  rec = serve(app, makeRequest("GET", std::string("/file/") + kId, tok));
  EXPECT_EQ(rec.status, 404);
  EXPECT_EQ(rec.body, "404 page not found\n");
}

} // namespace
} // namespace zuvo::agent
