/*
 * Compares the results of four path functions with tables of expected text. Two of them normalise
 * a path purely as text, resolving dots and doubled slashes, and the other two percent-encode a
 * segment or a whole path for use in a URL. Each test stands alone and shares no state.
 */
#include "http/path.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

// Surplus ".." steps pile up at the front of a relative path but vanish at a root. In
// "abc/def/../../../ghi/jkl/../../../mno" the first three leave "..", the next three cancel ghi
// and jkl and add another, giving "../../mno".
TEST(Path, LexicalCleanTable) {
  struct Row {
    const char* in;
    const char* want;
  } rows[] = {
      {"", "."},
      {"abc", "abc"},
      {"a/b/c", "a/b/c"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      {"abc/", "abc"},
      {"./", "."},
      {"../", ".."},
      {"/abc/", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"///abc", "/abc"},
      {"//abc//", "/abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {"/..", "/"},
      {"/../a/..b/.c", "/a/..b/.c"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(lexicalClean(row.in), row.want) << row.in;
}

TEST(Path, CleanPathKeepsFinalSlashAndRoots) {
  struct Row {
    const char* in;
    const char* want;
  } rows[] = {
      {"", "/"},
      {"/", "/"},
      {"a", "/a"},
      {"a/", "/a/"},
      {"/a//b/../c", "/a/c"},
      {"/a//b/../c/", "/a/c/"},
      {"//", "/"},
      {"/../", "/"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/a/./", "/a/"},
      {"/a/.", "/a"},
      {"/assets//app.css", "/assets/app.css"},
      {"/api/x/../status", "/api/status"},
      {"/file/", "/file/"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(cleanPath(row.in), row.want) << row.in;
}

TEST(Path, EscapeSegmentTable) {
  struct Row {
    // Strings with a length, because one input starts with a zero byte that would end a const
    // char*.
    std::string in, want;
  } rows[] = {
      {"Café menú (1).pdf", "Caf%C3%A9%20men%C3%BA%20%281%29.pdf"},
      {"Informe \"final\".docx", "Informe%20%22final%22.docx"},
      {"AZaz09-._~$&+:=@", "AZaz09-._~$&+:=@"},
      {"a/b;c,d?e#f%g", "a%2Fb%3Bc%2Cd%3Fe%23f%25g"},
      {"!*'()[]<>", "%21%2A%27%28%29%5B%5D%3C%3E"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(escapePathSegment(row.in), row.want) << row.in;
}

TEST(Path, EscapeWholePath) {
  EXPECT_EQ(escapePath("/a b/c;d,e?f#g"), "/a%20b/c;d,e%3Ff%23g");
  EXPECT_EQ(escapePath("/a:b"), "/a:b");
  // A colon in the first segment would read as a URL scheme, so "./" goes in front; "../x:y" has a
  // slash before its colon and needs none.
  EXPECT_EQ(escapePath("a:b/c"), "./a:b/c");
  EXPECT_EQ(escapePath("../x:y"), "../x:y");
  EXPECT_EQ(escapePath("/é"), "/%C3%A9");
}

} // namespace
} // namespace zuvo::http
