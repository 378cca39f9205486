// The download table through the in-memory recorder; the same rows run against the real agent
// over real sockets in tests/agent/offered_test.cpp.
#include "http/serve_content.hpp"
#include "offered/download.hpp"
#include "offered_fixture.hpp"
#include "support/agent/download_cases.hpp"

#include <iterator>

namespace zuvo::offered {
namespace {

// Open descriptors of this process, to see that every way out of the handler closes the file.
std::size_t openFiles() {
  // The iterator's own descriptor is in the count as well, but it is there in each call, so two
  // counts still compare equal when nothing was left open. If the folder cannot be read the result
  // is 0.
  std::error_code ec;
  const std::filesystem::directory_iterator it("/proc/self/fd", ec);
  return ec ? 0
            : static_cast<std::size_t>(std::distance(it, std::filesystem::directory_iterator{}));
}

class Download : public OfferedTest {
protected:
  // Only the registry is filled here, with the size and time each file is going to have. The files
  // themselves are written by get(), anew for each case.
  void SetUp() override {
    for (const auto& f : test::downloadFiles())
      files_[f.id] = SendFile{f.id,
                              f.name,
                              test::downloadPath(dir_.path(), f).string(),
                              static_cast<std::int64_t>(f.content.size()),
                              f.modUnix,
                              f.type};
  }

  test::Reply get(const test::DownloadCase& c) {
    // The order matters: the files are put back first, since an earlier case may have changed
    // them, and then the hook of this case alters what it needs.
    test::writeDownloadFiles(dir_.path());
    if (c.before)
      c.before(dir_.path());
    const auto req = test::makeRequest(c.method, c.target, c.request);
    // Counted after the request is built, so that the handler is what stands between the two
    // counts.
    const std::size_t before = openFiles();
    test::Recorder rec;
    downloadFile(reg(), rec, req.request);
    rec.finish();
    EXPECT_EQ(openFiles(), before) << c.name << ": the file was left open";
    // A reply to HEAD has no body in HTTP, so what was recorded is dropped and the cases see what
    // a client would.
    return {rec.status, rec.sent, c.method == "HEAD" ? std::string() : rec.body};
  }
};

// All cases share one registry, which is not refilled between them, so an entry dropped by one
// case would be missing for the rest.
TEST_F(Download, Table) {
  std::vector<test::Reply> notFound;
  for (const auto& c : test::downloadCases()) {
    SCOPED_TRACE(c.name);
    const auto reply = get(c);
    EXPECT_EQ(reply.status, c.status);
    for (const auto& [name, value] : c.want)
      EXPECT_EQ(reply.header.get(name), value) << name;
    for (const auto& name : c.absent)
      EXPECT_FALSE(reply.header.has(name)) << name;
    if (c.body)
      c.body(reply);
    if (test::isNotFoundCase(c))
      notFound.push_back(reply);
  }
  // At least three not-found replies are needed for the comparison to mean something. All must
  // match the first in headers and body, so a client cannot tell one reason for a 404 from
  // another.
  ASSERT_GE(notFound.size(), 3u);
  for (const auto& r : notFound) {
    EXPECT_EQ(r.header.fields(), notFound.front().header.fields());
    EXPECT_EQ(r.body, notFound.front().body);
  }
  EXPECT_TRUE(files_.contains(test::downloadFiles()[0].id)) << "a download never prunes";
}

// The quoted name replaces each control character and quote with an underscore, and filename*
// carries the real bytes percent-encoded. CR LF gives two underscores, but U+0085 gives one
// although it takes two bytes. A stray FF byte is no control character and stays raw in the quoted
// form. The NUL row passes its length, 8, because the literal would otherwise end at the zero.
TEST_F(Download, ContentDispositionNeverCarriesAControlCharacterRaw) {
  struct Row {
    std::string name, want;
  } rows[] = {
      {"a.txt", "inline; filename=\"a.txt\"; filename*=UTF-8''a.txt"},
      {"line\r\nbreak\t.txt",
       "inline; filename=\"line__break_.txt\"; filename*=UTF-8''line%0D%0Abreak%09.txt"},
      {std::string("nul\0del\x7F", 8),
       "inline; filename=\"nul_del_\"; filename*=UTF-8''nul%00del%7F"},
      {"c1\xC2\x85.txt", "inline; filename=\"c1_.txt\"; filename*=UTF-8''c1%C2%85.txt"},
      {"\"\".txt", "inline; filename=\"__.txt\"; filename*=UTF-8''%22%22.txt"},
      {"a;b,c=d&e+f$g:h@i~j", "inline; filename=\"a;b,c=d&e+f$g:h@i~j\"; "
                              "filename*=UTF-8''a%3Bb%2Cc=d&e+f$g:h@i~j"},
      {"bad\xFF.txt", "inline; filename=\"bad\xFF.txt\"; filename*=UTF-8''bad%FF.txt"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(contentDisposition(r.name), r.want) << r.name;
}

// The registry is free while the file is sent: the entry can go, and the file itself too, and
// the download still ends whole.
TEST_F(Download, RemovalDuringADownloadDoesNotStopIt) {
  // Three full pieces and a short one of 17 bytes, so the file cannot go out in a single piece.
  std::string content(3 * http::kServePieceBytes + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7 % 251);
  const auto path = file("big.bin", content);
  // The entry claims a size of 1, yet the whole content must arrive: the length sent comes from
  // the file, not from the registry.
  files_["big"] = SendFile{"big", "big.bin", path.string(), 1, 1, "application/octet-stream"};
  bool unlockedWhileSending = false;
  // Runs before each body write. Once the entry is gone the later calls return at once, so the
  // removal happens a single time.
  WatchedWriter w([&] {
    if (!files_.contains("big"))
      return;
    unlockedWhileSending = mu_.try_lock();
    if (unlockedWhileSending) {
      files_.erase("big");
      mu_.unlock();
    }
    EXPECT_TRUE(platform::removeFile(path)); // the rest is still read from the open file
  });
  const auto req = test::makeRequest("GET", "/file/big");
  downloadFile(reg(), w, req.request);
  EXPECT_TRUE(unlockedWhileSending);
  EXPECT_EQ(w.rec.status, 200);
  // With a single write there would have been nothing left to send after the removal, and the test
  // would prove little.
  EXPECT_GT(w.rec.writes, 1u);
  EXPECT_TRUE(w.rec.body == content) << w.rec.body.size();
}

TEST_F(Download, ClientThatGoesAwayLeavesNothingOpen) {
  test::writeDownloadFiles(dir_.path());
  const auto req = test::makeRequest("GET", "/file/" + test::downloadFiles()[0].id);
  const std::size_t before = openFiles();
  test::Recorder rec;
  // The recorder takes 10 bytes and then fails, like a connection that drops. The handler must
  // stop there and still close the file on that way out.
  rec.failAfter = 10;
  downloadFile(reg(), rec, req.request);
  EXPECT_EQ(rec.body.size(), 10u);
  EXPECT_EQ(openFiles(), before);
}

} // namespace
} // namespace zuvo::offered
