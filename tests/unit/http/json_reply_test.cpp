#include "http/json_reply.hpp"
#include "support/engine/recorder.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

TEST(JsonOut, TypedStatusSortedKeysEscapesAndLineFeed) {
  const auto rec = test::serve(
      [](ResponseWriter& w, const Request&) {
        jsonOut(w, 409, json::Object{{"offset", 7}, {"ok", false}, {"error", "<b>&"}});
      },
      test::makeRequest("POST", "/x"));
  EXPECT_EQ(rec.status, 409);
  EXPECT_EQ(rec.sent.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(rec.body, "{\"error\":\"\\u003cb\\u003e\\u0026\",\"offset\":7,\"ok\":false}\n");
}

} // namespace
} // namespace zuvo::http
