/*
 * Runs requests through a file server over a small in-memory tree and checks the recorded replies.
 * The tests share one constant handler, and the last one mounts a second handler behind a router
 * to show which of the two answers. Between them they cover plain files, redirects, folder
 * listings, byte ranges and HEAD.
 */
#include "http/file_server.hpp"
#include "http/mux.hpp"
#include "support/engine/recorder.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

using test::makeRequest;
using test::serve;

// The root has an index.html and "assets" has none, so "/" serves a page while "/assets/" produces
// a listing. The names with a space, a colon and markup characters are there to exercise escaping
// in URLs and HTML.
const MemFile kWeb[] = {
    {"index.html", "<h1>home</h1>"},
    {"manifest.webmanifest", "{}"},
    {"assets/app.css", "body{color:red}"},
    {"assets/app.js", "let a=1;"},
    {"assets/img/logo.svg", "<svg/>"},
    {"assets/a b.png", "PNG"},
    {"assets/x:y.js", "1"},
    {"assets/<b>&.js", "2"},
    {"docs/readme.txt", "read me"},
};

// Must stay below kWeb: objects in one source file are initialized in order, and this one reads
// the array.
const Handler kServer = fileServer(MemFS(kWeb));

// A path with ".." is resolved and served directly here, without the redirect a Mux would send. An
// extension with no known type, such as ".txt", falls back to application/octet-stream.
TEST(FileServer, ServesFilesTypedByExtension) {
  struct Row {
    const char* target;
    const char* type;
    const char* body;
  } rows[] = {
      {"/assets/app.css", "text/css; charset=utf-8", "body{color:red}"},
      {"/assets/app.css?v=3", "text/css; charset=utf-8", "body{color:red}"}, // query ignored
      {"/assets/app.js", "text/javascript; charset=utf-8", "let a=1;"},
      {"/assets/img/logo.svg", "image/svg+xml", "<svg/>"},
      {"/assets/a%20b.png", "image/png", "PNG"},
      {"/manifest.webmanifest", "application/manifest+json", "{}"},
      {"/docs/readme.txt", "application/octet-stream", "read me"},
      {"/assets/../assets/app.css", "text/css; charset=utf-8", "body{color:red}"},
      {"/", "text/html; charset=utf-8", "<h1>home</h1>"}, // a folder's index.html
  };
  for (const auto& row : rows) {
    auto rec = serve(kServer, makeRequest("GET", row.target));
    EXPECT_EQ(rec.status, 200) << row.target;
    EXPECT_EQ(rec.sent.get("Content-Type"), row.type) << row.target;
    EXPECT_EQ(rec.body, row.body) << row.target;
    EXPECT_EQ(rec.sent.get("Content-Length"), std::to_string(rec.body.size())) << row.target;
    EXPECT_EQ(rec.sent.get("Accept-Ranges"), "bytes") << row.target;
    // The server sends no validators and no caching policy of its own, so a client has nothing
    // from it to revalidate with.
    EXPECT_FALSE(rec.sent.has("Last-Modified")) << row.target;
    EXPECT_FALSE(rec.sent.has("ETag")) << row.target;
    EXPECT_FALSE(rec.sent.has("Cache-Control")) << row.target;
  }
}

// Locations are relative to the requested URL and keep the query. From "/assets/app.css/",
// "../app.css" resolves to "/assets/app.css"; from "/assets", "assets/" resolves to "/assets/".
// The index.html redirect depends on the name alone: "/assets/index.html" gives "./" although no
// such file exists.
TEST(FileServer, RedirectsAndMisses) {
  struct Row {
    const char* method;
    const char* target;
    int status;
    const char* location;
  } rows[] = {
      {"GET", "/assets/app.css/", 301, "../app.css"},
      {"GET", "/assets/app.css/?v=2", 301, "../app.css?v=2"},
      {"POST", "/assets/img/logo.svg/", 301, "../logo.svg"},
      {"GET", "/assets", 301, "assets/"},
      {"GET", "/assets?token=t", 301, "assets/?token=t"},
      {"GET", "/assets/img", 301, "img/"},
      {"GET", "/index.html", 301, "./"},
      {"GET", "/assets/index.html", 301, "./"},
      {"GET", "/assets/a%20b.png/", 301, "../a%20b.png"},
      {"GET", "/assets/missing.css", 404, ""},
      {"GET", "/assets/app.css.map", 404, ""},
      {"GET", "/nothing/", 404, ""},
      {"GET", "/../../etc/passwd", 404, ""},
      {"GET", "/ASSETS/app.css", 404, ""},
  };
  for (const auto& row : rows) {
    auto rec = serve(kServer, makeRequest(row.method, row.target));
    EXPECT_EQ(rec.status, row.status) << row.target;
    EXPECT_EQ(rec.sent.get("Location"), row.location) << row.target;
    if (row.status == 404) {
      EXPECT_EQ(rec.body, "404 page not found\n") << row.target;
      EXPECT_EQ(rec.sent.get("Content-Type"), "text/plain; charset=utf-8");
    } else {
      EXPECT_EQ(rec.body, "") << row.target;
    }
  }
}

// Entries are sorted by name, with "<" before the letters. Each link is percent-encoded first and
// HTML-escaped after, so "<b>&.js" becomes "%3Cb%3E&amp;.js". The "./" before "x:y.js" keeps a
// browser from reading "x:" as a URL scheme.
TEST(FileServer, ListsAFolderWithoutIndex) {
  auto rec = serve(kServer, makeRequest("GET", "/assets/"));
  EXPECT_EQ(rec.status, 200);
  EXPECT_EQ(rec.sent.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(rec.body, "<!doctype html>\n"
                      "<meta name=\"viewport\" content=\"width=device-width\">\n"
                      "<pre>\n"
                      "<a href=\"%3Cb%3E&amp;.js\">&lt;b&gt;&amp;.js</a>\n"
                      "<a href=\"a%20b.png\">a b.png</a>\n"
                      "<a href=\"app.css\">app.css</a>\n"
                      "<a href=\"app.js\">app.js</a>\n"
                      "<a href=\"img/\">img/</a>\n"
                      "<a href=\"./x:y.js\">x:y.js</a>\n"
                      "</pre>\n");
  EXPECT_EQ(rec.sent.get("Content-Length"), std::to_string(rec.body.size()));
}

// The file has 15 bytes, so the valid positions are 0 to 14.
TEST(FileServer, RangesOnFiles) {
  auto rec = serve(kServer, makeRequest("GET", "/assets/app.css", {{"Range", "bytes=0-3"}}));
  EXPECT_EQ(rec.status, 206);
  EXPECT_EQ(rec.sent.get("Content-Range"), "bytes 0-3/15");
  EXPECT_EQ(rec.body, "body");

  // Two ranges of one byte each need a multipart body, where the file's own type moves into the
  // parts.
  rec = serve(kServer, makeRequest("GET", "/assets/app.css", {{"Range", "bytes=0-0,14-"}}));
  EXPECT_EQ(rec.status, 206);
  EXPECT_TRUE(rec.sent.get("Content-Type").starts_with("multipart/byteranges; boundary="));
  EXPECT_NE(rec.body.find("Content-Type: text/css; charset=utf-8\r\n"), std::string::npos);

  // Position 99 lies past the end, so the reply is 416 and carries only the size, for the client
  // to correct itself.
  rec = serve(kServer, makeRequest("GET", "/assets/app.css", {{"Range", "bytes=99-"}}));
  EXPECT_EQ(rec.status, 416);
  EXPECT_EQ(rec.sent.get("Content-Range"), "bytes */15");

  // No modification time is known, so dates neither match nor block.
  rec = serve(kServer, makeRequest("GET", "/assets/app.css",
                                   {{"If-Modified-Since", "Sun, 06 Nov 2094 08:49:37 GMT"}}));
  EXPECT_EQ(rec.status, 200);
}

TEST(FileServer, HeadGetsHeadersOnly) {
  auto rec = serve(kServer, makeRequest("HEAD", "/assets/app.js"));
  EXPECT_EQ(rec.status, 200);
  // The length is that of the body a GET would return, "let a=1;", even though none is sent.
  EXPECT_EQ(rec.sent.get("Content-Length"), "8");
  EXPECT_EQ(rec.body, "");
}

// Behind a router, as on the setup server: "/assets" is the router's redirect, and unclean paths
// never reach the file server.
TEST(FileServer, BehindMux) {
  Mux m;
  // The router passes the path on unchanged, so the names in kWeb must include "assets/" to be
  // found. "/index.html" is in the tree but gives 404, because no route covers it.
  m.handle("/assets/", fileServer(MemFS(kWeb)));
  struct Row {
    const char* target;
    int status;
    const char* location;
  } rows[] = {
      {"/assets", 301, "/assets/"},
      {"/assets/", 200, ""},
      {"/assets/img/../app.css", 301, "/assets/app.css"},
      {"/assets/app.css", 200, ""},
      {"/assets/index.html", 301, "./"},
      {"/index.html", 404, ""},
  };
  for (const auto& row : rows) {
    auto rec = serve(m, makeRequest("GET", row.target));
    EXPECT_EQ(rec.status, row.status) << row.target;
    EXPECT_EQ(rec.sent.get("Location"), row.location) << row.target;
  }
}

} // namespace
} // namespace zuvo::http
