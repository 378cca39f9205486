/*
 * Checks the content type chosen from a file name's extension, ignoring case.
 */
#include "http/mime.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

// Only the last extension of the last path element counts, with both slash kinds as separators:
// "dir.css/file" has none. An unknown extension gives an empty string.
TEST(Mime, TypeByExtensionTable) {
  struct Row {
    const char* name;
    const char* want;
  } rows[] = {
      {"app.css", "text/css; charset=utf-8"},
      {"assets/app.js", "text/javascript; charset=utf-8"},
      {"icon.PNG", "image/png"},
      {"favicon.svg", "image/svg+xml"},
      {"index.html", "text/html; charset=utf-8"},
      {"data.json", "application/json"},
      {"manifest.webmanifest", "application/manifest+json"},
      {"archive.tar.gz", ""},
      {"noext", ""},
      {"dir.css/file", ""},
      {"C:\\dir.css\\file", ""},
      {".css", "text/css; charset=utf-8"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(typeByExtension(row.name), row.want) << row.name;
}

} // namespace
} // namespace zuvo::http
