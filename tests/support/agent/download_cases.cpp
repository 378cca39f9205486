/*
 * Derives the files on disk and the expected bodies from one fixed list, downloadFiles.
 * writeDownloadFiles puts that list on disk with fixed times, and downloadCases cuts its expected
 * bodies out of the same contents. A row's change to the disk has to come after writeDownloadFiles
 * and before the request. The files must be written again before the next row, since some rows
 * delete, grow or replace clip.mov.
 */
#include "support/agent/download_cases.hpp"

#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <system_error>

namespace zuvo::test {
namespace {

// Repeats the alphabet, so a slice taken from a wrong offset shows unless it is off by a multiple
// of 26. Byte 500 is 'g' (500 % 26 = 6) and byte 990 is 'c' (990 % 26 = 2).
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + i % 26);
  return s;
}

void setModTime(const std::filesystem::path& p, std::int64_t unix) {
  using namespace std::chrono;
  std::error_code ec;
  // The file clock may count from another epoch than Unix time, hence from_sys. The error_code
  // form reports a failure as a test failure with the path instead of throwing.
  std::filesystem::last_write_time(p, file_clock::from_sys(sys_seconds{seconds{unix}}), ec);
  ASSERT_FALSE(ec) << p << ": " << ec.message();
}

// Rows pick their file by position, here and with [1] and [2] below, so reordering downloadFiles
// changes what they test.
const OfferedFixture& clip() {
  return downloadFiles()[0];
}

std::string fileTarget(const OfferedFixture& f) {
  return "/file/" + f.id;
}

} // namespace

const std::vector<OfferedFixture>& downloadFiles() {
  static const std::vector<OfferedFixture> files = {
      {"0123456789abcdef01234567", "clip.mov", "video/quicktime", pattern(1000), kDownloadMod},
      {"89abcdef0123456789abcdef", "Café menú (1).pdf", "application/pdf", "%PDF-1.7\n",
       kDownloadMod},
      {"fedcba9876543210fedcba98", "Informe \"final\".docx",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "PK\x03\x04",
       kDownloadMod},
  };
  return files;
}

std::filesystem::path downloadPath(const std::filesystem::path& folder, const OfferedFixture& f) {
  return folder / platform::pathFromUtf8(f.name);
}

void writeDownloadFiles(const std::filesystem::path& folder) {
  for (const auto& f : downloadFiles()) {
    const auto p = downloadPath(folder, f);
    std::error_code ec;
    // The pipe left by the pipe case goes the same way. A path that does not exist is no error for
    // remove_all.
    std::filesystem::remove_all(p, ec); // a folder left by the folder case
    ASSERT_TRUE(platform::writeWholeFile(p, f.content, 0644)) << p;
    // Comes after the write, which would otherwise leave the current time on the file and upset
    // the rows that compare dates.
    setModTime(p, f.modUnix);
  }
}

// Goes by the expected status alone, so a new row with 404 joins the group by itself and has to
// expect the same headers and text as the others.
bool isNotFoundCase(const DownloadCase& c) {
  return c.status == 404;
}

// The rows are filled by position, in the order of DownloadCase's fields. A {} in the place of
// `before` or `body` makes an empty std::function, which throws when called, so whoever runs a row
// has to test it first.
std::vector<DownloadCase> downloadCases() {
  const std::string clipTarget = fileTarget(clip());
  const std::string& content = clip().content;
  const std::vector<http::Header::Field> clipHeaders = {
      {"Content-Type", "video/quicktime"},
      {"Content-Disposition", "inline; filename=\"clip.mov\"; filename*=UTF-8''clip.mov"},
      {"Accept-Ranges", "bytes"},
      {"Cache-Control", "no-store"},
      {"Last-Modified", kDownloadLastModified},
  };
  // Only appends and never replaces: a row that expects another Last-Modified or type, such as the
  // grown file, has to spell out its whole list. The capture by reference is fine because `with`
  // is used only while the table is being built.
  auto with = [&](std::vector<http::Header::Field> more) {
    auto all = clipHeaders;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // The returned check owns its copy of the text, because it runs after downloadCases has returned
  // and its locals are gone.
  auto bodyIs = [](std::string want) {
    return [want = std::move(want)](const Reply& r) { EXPECT_EQ(r.body, want); };
  };
  // These headers describe a file's content, so one of them on a 404 would set that reply apart
  // from the other 404s.
  const std::vector<std::string> noContentHeaders = {
      "Content-Disposition", "Cache-Control", "Accept-Ranges", "Last-Modified", "Content-Range"};
  const std::vector<http::Header::Field> plain404 = {{"Content-Type", "text/plain; charset=utf-8"}};
  auto is404 = bodyIs("404 page not found\n");

  // Byte ranges include both ends: 0-99 is 100 bytes, and the suffix -10 of 1000 bytes is 990-999.
  // A range starting at 1000 is just past the last byte, hence 416. %30 decodes to '0', the first
  // character of the clip's id, so that row names the same file. In the date rows, 22:13:19 is one
  // second before the file's time, enough for a full reply instead of 304.
  return {
      {"whole file",
       "GET",
       clipTarget,
       {},
       {},
       200,
       with({{"Content-Length", "1000"}}),
       {"Content-Range"},
       bodyIs(content)},
      {"head", "HEAD", clipTarget, {}, {}, 200, with({{"Content-Length", "1000"}}), {}, bodyIs("")},
      {"query plays no part",
       "GET",
       clipTarget + "?download=1&id=x",
       {},
       {},
       200,
       with({{"Content-Length", "1000"}}),
       {},
       bodyIs(content)},
      {"id percent-encoded",
       "GET",
       "/file/%30" + clip().id.substr(1),
       {},
       {},
       200,
       with({{"Content-Length", "1000"}}),
       {},
       bodyIs(content)},
      {"range 0-99",
       "GET",
       clipTarget,
       {{"Range", "bytes=0-99"}},
       {},
       206,
       with({{"Content-Range", "bytes 0-99/1000"}, {"Content-Length", "100"}}),
       {},
       bodyIs(content.substr(0, 100))},
      {"suffix range",
       "GET",
       clipTarget,
       {{"Range", "bytes=-10"}},
       {},
       206,
       with({{"Content-Range", "bytes 990-999/1000"}, {"Content-Length", "10"}}),
       {},
       bodyIs(content.substr(990))},
      {"two ranges",
       "GET",
       clipTarget,
       {{"Range", "bytes=0-9,500-519"}},
       {},
       206,
       {{"Accept-Ranges", "bytes"}, {"Cache-Control", "no-store"}},
       {"Content-Range"},
       [content](const Reply& r) {
         const std::string type = r.header.get("Content-Type");
         // Besides the type, this secures the next line: with this prefix, the first '=' is the
         // one right before the boundary.
         ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
         const std::string boundary = type.substr(type.find('=') + 1);
         // The server chooses the boundary, so the expected body is built around the one it sent.
         // Each part has its own Content-Range, while the row lists that header as absent from the
         // reply itself.
         const std::string want = "--" + boundary +
                                  "\r\nContent-Range: bytes 0-9/1000\r\nContent-Type: "
                                  "video/quicktime\r\n\r\n" +
                                  content.substr(0, 10) + "\r\n--" + boundary +
                                  "\r\nContent-Range: bytes 500-519/1000\r\nContent-Type: "
                                  "video/quicktime\r\n\r\n" +
                                  content.substr(500, 20) + "\r\n--" + boundary + "--\r\n";
         EXPECT_EQ(r.body, want);
         // The length covers the boundaries and part headers too, not just the 10 + 20 bytes of
         // content.
         EXPECT_EQ(r.header.get("Content-Length"), std::to_string(want.size()));
       }},
      {"unsatisfiable range",
       "GET",
       clipTarget,
       {{"Range", "bytes=1000-1100"}},
       {},
       416,
       {{"Content-Range", "bytes */1000"}},
       {},
       {}},
      {"if-modified-since equal",
       "GET",
       clipTarget,
       {{"If-Modified-Since", kDownloadLastModified}},
       {},
       304,
       {{"Last-Modified", kDownloadLastModified},
        {"Accept-Ranges", "bytes"},
        {"Cache-Control", "no-store"}},
       {"Content-Length", "Content-Type"},
       bodyIs("")},
      {"if-modified-since earlier",
       "GET",
       clipTarget,
       {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}},
       {},
       200,
       with({{"Content-Length", "1000"}}),
       {},
       bodyIs(content)},
      {"if-unmodified-since earlier",
       "GET",
       clipTarget,
       {{"If-Unmodified-Since", "Mon, 13 Nov 2023 22:13:20 GMT"}},
       {},
       412,
       {},
       {},
       {}},
      {"if-range date equal",
       "GET",
       clipTarget,
       {{"Range", "bytes=0-99"}, {"If-Range", kDownloadLastModified}},
       {},
       206,
       with({{"Content-Range", "bytes 0-99/1000"}}),
       {},
       bodyIs(content.substr(0, 100))},
      {"if-range date other",
       "GET",
       clipTarget,
       {{"Range", "bytes=0-99"}, {"If-Range", "Mon, 13 Nov 2023 22:13:20 GMT"}},
       {},
       200,
       with({{"Content-Length", "1000"}}),
       {"Content-Range"},
       bodyIs(content)},
      {"grown file",
       "GET",
       clipTarget,
       {},
       [](const std::filesystem::path& folder) {
         // The list still says 1000 bytes and the old time, so 1500 and 23:13:20 (3600 seconds
         // later) can only come from the file as it is now. The added bytes start again at 'a',
         // where a longer pattern would go on with 'm' (1000 % 26 = 12).
         const auto p = downloadPath(folder, clip());
         ASSERT_TRUE(platform::writeWholeFile(p, clip().content + pattern(500), 0644));
         setModTime(p, kDownloadMod + 3600);
       },
       200,
       {{"Content-Length", "1500"},
        {"Last-Modified", "Tue, 14 Nov 2023 23:13:20 GMT"},
        {"Accept-Ranges", "bytes"},
        {"Cache-Control", "no-store"}},
       {},
       bodyIs(content + pattern(500))},
      {"non-ASCII name",
       "GET",
       fileTarget(downloadFiles()[1]),
       {},
       {},
       200,
       {{"Content-Type", "application/pdf"},
        {"Content-Disposition", "inline; filename=\"Café menú (1).pdf\"; "
                                "filename*=UTF-8''Caf%C3%A9%20men%C3%BA%20%281%29.pdf"},
        {"Accept-Ranges", "bytes"},
        {"Cache-Control", "no-store"}},
       {},
       bodyIs(downloadFiles()[1].content)},
      {"quoted name",
       "GET",
       fileTarget(downloadFiles()[2]),
       {},
       {},
       200,
       {{"Content-Type", downloadFiles()[2].type},
        {"Content-Disposition", "inline; filename=\"Informe _final_.docx\"; "
                                "filename*=UTF-8''Informe%20%22final%22.docx"},
        {"Accept-Ranges", "bytes"},
        {"Cache-Control", "no-store"}},
       {},
       bodyIs(downloadFiles()[2].content)},
      {"unknown id",
       "GET",
       "/file/000000000000000000000000",
       {},
       {},
       404,
       plain404,
       noContentHeaders,
       is404},
      {"no id", "GET", "/file/", {}, {}, 404, plain404, noContentHeaders, is404},
      {"slash in id",
       "GET",
       "/file/" + clip().id.substr(0, 12) + "%2F" + clip().id.substr(12),
       {},
       {},
       404,
       plain404,
       noContentHeaders,
       is404},
      {"deleted file",
       "GET",
       clipTarget,
       {},
       [](const std::filesystem::path& folder) {
         ASSERT_TRUE(platform::removeFile(downloadPath(folder, clip())));
       },
       404,
       plain404,
       noContentHeaders,
       is404},
      {"folder in its place",
       "GET",
       clipTarget,
       {},
       [](const std::filesystem::path& folder) {
         const auto p = downloadPath(folder, clip());
         // The file has to go first, since a folder cannot be created under a name that a file
         // holds.
         ASSERT_TRUE(platform::removeFile(p));
         ASSERT_TRUE(platform::createDirectories(p));
       },
       404,
       plain404,
       noContentHeaders,
       is404},
      {"pipe in its place",
       "GET",
       clipTarget,
       {},
       [](const std::filesystem::path& folder) {
         const auto p = downloadPath(folder, clip());
         ASSERT_TRUE(platform::removeFile(p));
         // Opening a pipe for reading normally blocks until a writer comes, and none does here. A
         // server that opens the path without regard to its kind would hang on this row instead of
         // answering 404.
         ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
       },
       404,
       plain404,
       noContentHeaders,
       is404},
  };
}

} // namespace zuvo::test
