/*
 * Checks how a request target is split into a decoded path, the path as sent, and the raw query,
 * and which targets are refused altogether. The first question mark ends the path; later ones
 * belong to the query.
 */
#include "http/request_target.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

TEST(RequestTarget, SplitsAndDecodesTheOriginForm) {
  struct Row {
    std::string target, path, rawPath, rawQuery;
  } rows[] = {
      {"/", "/", "/", ""},
      {"/a/b?x=1&y=2", "/a/b", "/a/b", "x=1&y=2"},
      {"/a%20b/%C3%A9", "/a b/\xC3\xA9", "/a%20b/%C3%A9", ""},
      {"/a%2Fb?q=%41", "/a/b", "/a%2Fb", "q=%41"}, // the query stays as sent
      {"/plus+sign", "/plus+sign", "/plus+sign", ""},
      {"/file?", "/file", "/file", ""},
      {"/x?a?b", "/x", "/x", "a?b"},
  };
  for (const auto& row : rows) {
    auto t = parseRequestTarget(row.target);
    ASSERT_TRUE(t) << row.target;
    // For "/a%2Fb" the decoded path can no longer tell an escaped slash from a separator; rawPath
    // still can.
    EXPECT_EQ(t->path, row.path) << row.target;
    EXPECT_EQ(t->rawPath, row.rawPath) << row.target;
    EXPECT_EQ(t->rawQuery, row.rawQuery) << row.target;
  }
}

TEST(RequestTarget, RefusesWhatIsNotAnOriginFormOrDoesNotDecode) {
  for (const char* target :
       {"", "*", "http://host/path", "relative", "/%", "/%4", "/%zz", "/a%g1", "/a\x01", "/a\x7f"})
    EXPECT_FALSE(parseRequestTarget(target)) << target;
}

} // namespace
} // namespace zuvo::http
