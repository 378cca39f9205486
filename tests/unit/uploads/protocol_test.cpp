// The upload handlers in memory, with real folders: the shared scenario tables, then what only a
// body reader of the test's own can show (how much of a body is read, a body that breaks, two
// requests at the same moment) and the received file's SHA-256.
#include "http/mux.hpp"
#include "platform/platform.hpp"
#include "support/agent/upload_scenarios.hpp"
#include "support/engine/recorder.hpp"
#include "support/scratch.hpp"
#include "uploads/protocol.hpp"
#include "uploads/upload_locks.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <future>
#include <random>
#include <set>
#include <thread>

namespace zuvo::uploads {
namespace {

using platform::testing::ScratchDir;
using test::uploads::Reply;

// The handlers keep a pointer to dirs, not a copy, so it must outlive the mux. That also lets the
// fixture build its client first and fill in the folders later, in SetUp.
http::Mux uploadRoutes(const UploadDirs& dirs) {
  http::Mux m;
  const auto bind = [d = &dirs](auto fn) -> http::Handler {
    return [d, fn](http::ResponseWriter& w, const http::Request& r) { fn(*d, w, r); };
  };
  m.handle("/api/upload/start", bind(uploadStart));
  m.handle("/api/upload/status", bind(uploadStatus));
  m.handle("/api/upload/chunk", bind(uploadChunk));
  m.handle("/api/upload/finish", bind(uploadFinish));
  return m;
}

Reply replyOf(const test::Recorder& rec) {
  return {rec.status, rec.sent.get("Content-Type"), rec.body};
}

// Runs each request through the mux in the calling thread, with no socket. It lets the shared
// scenarios drive the handlers through the client interface they expect.
class HandlerClient final : public test::uploads::UploadClient {
public:
  explicit HandlerClient(http::Handler h) : handler_(std::move(h)) {}
  Reply post(const std::string& target, const std::string& body) override {
    return replyOf(test::serve(handler_, test::makeRequest("POST", target, {}, body)));
  }

private:
  http::Handler handler_;
};

// Sends `size` bytes of a fixed pattern without holding them, and counts what was asked for.
class PatternBody final : public http::BodyReader {
public:
  explicit PatternBody(std::int64_t size) : size_(size) {}
  // The second term shifts the pattern every 64 KiB, so it does not simply repeat every 251 bytes.
  // Position 251 gives 0 like position 0, but 65762, also a multiple of 251, gives 1. Data written
  // at the wrong place is thus more likely to show.
  static char byteAt(std::int64_t i) { return static_cast<char>((i * 7 + i / 65536) % 251); }
  Result<std::size_t> read(std::span<char> buf) override {
    largestRead = std::max(largestRead, buf.size());
    // Becomes 0 once everything has been handed out, which tells the handler that the body has
    // ended.
    const auto n =
        static_cast<std::size_t>(std::min(static_cast<std::int64_t>(buf.size()), size_ - consumed));
    for (std::size_t k = 0; k < n; ++k)
      buf[k] = byteAt(consumed + static_cast<std::int64_t>(k));
    consumed += static_cast<std::int64_t>(n);
    return n;
  }
  std::int64_t consumed = 0;
  std::size_t largestRead = 0;

private:
  std::int64_t size_;
};

// Gives `bytes` and then fails, as a connection does that breaks in the middle of a body.
class BreakingBody final : public http::BodyReader {
public:
  explicit BreakingBody(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(std::span<char> buf) override {
    // The failure comes on the second read, after data was delivered. The text must fit in the
    // first buffer, because what does not fit is never given.
    if (given_)
      return fail("connection reset");
    given_ = true;
    const std::size_t n = std::min(buf.size(), bytes_.size());
    std::copy_n(bytes_.data(), n, buf.data());
    return n;
  }

private:
  std::string bytes_;
  bool given_ = false;
};

// Holds the first read until the test opens it, so that a request is known to be inside the
// handler (past the offset check) while another one is sent.
class GatedBody final : public http::BodyReader {
public:
  explicit GatedBody(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(std::span<char> buf) override {
    if (!waited_) {
      // Set before waiting so that later reads skip the gate; fulfilling the promise a second time
      // would throw.
      waited_ = true;
      reached_.set_value();
      // This wait has no time limit, so a test that lets the handler get here must call open(),
      // and only once.
      whenOpen_.wait();
    }
    const std::size_t n = std::min(buf.size(), bytes_.size() - pos_);
    std::copy_n(bytes_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  // Whether the handler is inside the body, within a generous bound.
  bool waitReached() {
    return whenReached_.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  }
  void open() { open_.set_value(); }

private:
  std::promise<void> reached_, open_;
  // The futures are taken from the promises as the members are initialised, so the promises must
  // stay declared above them.
  std::future<void> whenReached_ = reached_.get_future(), whenOpen_ = open_.get_future();
  std::string bytes_;
  std::size_t pos_ = 0;
  bool waited_ = false;
};

// Path and target stay empty because the handler is called directly and no routing takes place;
// the query carries the id and the offset.
http::Request requestWith(http::BodyReader& body, std::string rawQuery) {
  return http::Request{.method = "POST",
                       .target = {},
                       .path = {},
                       .rawPath = {},
                       .rawQuery = std::move(rawQuery),
                       .header = {},
                       .body = body,
                       .remoteAddr = "127.0.0.1:40000",
                       .protoMajor = 1,
                       .tls = false};
}

// Gives the 32 raw bytes of the digest, not hex. If the digest fails, the expectation records it
// and the result is empty.
std::string sha256(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr), 1);
  return std::string(reinterpret_cast<const char*>(md), len);
}

// Waits, within a generous bound, until the condition holds; false when it never did.
template <class Pred> bool eventually(Pred pred) {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > giveUp)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class UploadProtocol : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dirs_ = {scratch_ / "partial", scratch_ / "recv"};
    ASSERT_TRUE(platform::createDirectories(dirs_.partialDir));
    ASSERT_TRUE(platform::createDirectories(dirs_.recvDir));
  }

  Reply post(const std::string& target, const std::string& body) {
    return client_.post(target, body);
  }
  // Calls one handler without the mux, so the test can supply its own body reader and examine it
  // afterwards. Each call has its own recorder, which lets two threads use this at once.
  Reply send(void (*fn)(const UploadDirs&, http::ResponseWriter&, const http::Request&),
             http::BodyReader& body, std::string rawQuery) {
    test::Recorder rec;
    fn(dirs_, rec, requestWith(body, std::move(rawQuery)));
    return replyOf(rec);
  }
  // The JSON is put together without escaping, so id and name must contain no quotes or
  // backslashes. A failed assertion here leaves only this helper, and the calling test runs on.
  void startUpload(const std::string& id, const std::string& name, std::int64_t size) {
    const Reply r = post("/api/upload/start", R"({"id":")" + id + R"(","name":")" + name +
                                                  R"(","size":)" + std::to_string(size) + "}");
    ASSERT_EQ(r.body, "{\"offset\":0,\"ok\":true}\n") << id;
  }
  // The marker keeps a missing file apart from an empty one in a failed comparison.
  std::string fileText(const std::filesystem::path& p) {
    auto text = platform::readWholeFile(p);
    return text ? *text : "<no file>";
  }

  ScratchDir scratch_;
  // Must stay above client_, whose initialiser takes its address for the routes.
  UploadDirs dirs_;
  HandlerClient client_{uploadRoutes(dirs_)};
};

TEST_F(UploadProtocol, Scenarios) {
  const test::uploads::Folders folders{dirs_.partialDir, dirs_.recvDir};
  for (const auto& s : test::uploads::protocolScenarios())
    test::uploads::runScenario(s, client_, folders);
  // Once no request is running, no lock entry may remain, or the table would grow with every
  // upload.
  EXPECT_EQ(uploadLocks().size(), 0u);
}

TEST_F(UploadProtocol, ChunkWritesAtMost64MiBAndLeavesTheRestUnread) {
  // One MiB and 7 bytes over the limit: 68'157'447 in all, of which 67'108'864 may be taken.
  const std::int64_t sent = kChunkLimit + (1 << 20) + 7;
  startUpload("big", "big.bin", sent);
  PatternBody body(sent);
  const Reply r = send(uploadChunk, body, "id=big&offset=0");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"offset\":67108864,\"ok\":true}\n");
  // Exact equality shows that the handler does not read past the limit, not even to find out
  // whether more is coming.
  EXPECT_EQ(body.consumed, kChunkLimit);
  EXPECT_LE(body.largestRead, kChunkBuffer); // streamed, never held whole

  auto part = platform::File::open(partPath(dirs_, "big"), platform::File::Mode::Read);
  ASSERT_TRUE(part);
  ASSERT_EQ(part->stat()->size, kChunkLimit);
  std::vector<char> buf(1 << 20), want(buf.size());
  // The limit is 64 times the buffer, so every read must fill it. Comparing one MiB at a time also
  // narrows a mismatch down to its place.
  for (std::int64_t at = 0; at < kChunkLimit; at += static_cast<std::int64_t>(buf.size())) {
    ASSERT_EQ(part->readAt(at, buf).value_or(0), buf.size());
    for (std::size_t k = 0; k < want.size(); ++k)
      want[k] = PatternBody::byteAt(at + static_cast<std::int64_t>(k));
    ASSERT_TRUE(buf == want) << "the MiB at " << at;
  }
}

TEST_F(UploadProtocol, BodyThatBreaksAnswers500AndKeepsWhatArrived) {
  startUpload("br", "br.txt", 10);
  BreakingBody body("abcd");
  const Reply r = send(uploadChunk, body, "id=br&offset=0");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"ok\":false}\n");
  // The answer is an error, yet the four bytes stay in the partial file, so the upload can go on
  // from there.
  EXPECT_EQ(fileText(partPath(dirs_, "br")), "abcd");
  // The client learns the true offset from its next chunk.
  EXPECT_EQ(post("/api/upload/chunk?id=br&offset=0", "x").body, "{\"offset\":4,\"ok\":false}\n");
}

TEST_F(UploadProtocol, OverlappingChunksOfOneUploadRunOneAfterTheOther) {
  startUpload("c1", "c.txt", 8);
  // Locks are kept under the path of the upload's record, so this key finds the entry both chunks
  // share.
  const std::string key = platform::pathToUtf8(metaPath(dirs_, "c1"));
  GatedBody first("AAAAAAAA");
  auto a =
      std::async(std::launch::async, [&] { return send(uploadChunk, first, "id=c1&offset=0"); });
  ASSERT_TRUE(first.waitReached());
  // The first request has passed its offset check with the file still empty; the second carries
  // the same offset.
  test::StringBody secondBody("BBBBBBBB");
  auto b = std::async(std::launch::async,
                      [&] { return send(uploadChunk, secondBody, "id=c1&offset=0"); });
  // The count includes the request holding the lock and the one waiting for it. The result is kept
  // and checked only after the gate opens: a fatal check here would leave the first request
  // blocked, and the destructor of its future would wait for it without end.
  const bool queued = eventually([&] { return uploadLocks().users(key) == 2; });
  first.open();
  EXPECT_TRUE(queued) << "the second chunk did not wait for the first";
  EXPECT_EQ(a.get().body, "{\"offset\":8,\"ok\":true}\n");
  // The second chunk compares its offset only after the first has written 8 bytes. Its 0 no longer
  // matches, so it is refused and told the true offset, and none of its B's reach the file.
  EXPECT_EQ(b.get().body, "{\"offset\":8,\"ok\":false}\n");
  EXPECT_EQ(fileText(partPath(dirs_, "c1")), "AAAAAAAA");
  EXPECT_EQ(uploadLocks().users(key), 0u);
}

TEST_F(UploadProtocol, ConcurrentFinishesWithOneNameReplaceNothing) {
  constexpr int kUploads = 8;
  // Each upload has its own content, "p0" to "p7", so a file that was replaced would be missing
  // from the set of contents.
  for (int i = 0; i < kUploads; ++i) {
    const std::string id = "same" + std::to_string(i);
    startUpload(id, "foto.jpg", 2);
    ASSERT_EQ(post("/api/upload/chunk?id=" + id + "&offset=0", "p" + std::to_string(i)).status,
              200);
  }
  std::vector<std::future<Reply>> finishes;
  for (int i = 0; i < kUploads; ++i)
    finishes.push_back(std::async(std::launch::async, [this, i] {
      return post("/api/upload/finish", R"({"id":"same)" + std::to_string(i) + R"("})");
    }));
  // Which upload gets which number depends on timing, so only the sets of names and contents are
  // compared, not the pairs.
  for (auto& f : finishes)
    EXPECT_EQ(f.get().status, 200);

  std::set<std::string> names, contents;
  for (const auto& e : std::filesystem::directory_iterator(dirs_.recvDir)) {
    names.insert(platform::pathToUtf8(e.path().filename()));
    contents.insert(fileText(e.path()));
  }
  std::set<std::string> wantNames{"foto.jpg"}, wantContents;
  for (int i = 0; i < kUploads; ++i) {
    // The first file keeps the plain name and numbering starts at 2, so eight uploads must fill
    // "foto (2).jpg" to "foto (8).jpg" without a gap.
    if (i > 0)
      wantNames.insert("foto (" + std::to_string(i + 1) + ").jpg");
    wantContents.insert("p" + std::to_string(i));
  }
  EXPECT_EQ(names, wantNames);
  EXPECT_EQ(contents, wantContents);
}

TEST_F(UploadProtocol, ReceivedFileHasTheSentSha256) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 gen(20240611);
  std::string sent(3 * (1 << 20) + 12345, '\0');
  for (char& c : sent)
    c = static_cast<char>(gen() & 0xFF);
  startUpload("h1", "datos.bin", static_cast<std::int64_t>(sent.size()));
  constexpr std::size_t kPiece = 1 << 20;
  // Four chunks: three of 1 MiB and a last one of 12345 bytes, since substr stops at the end of
  // the data. The loop's position serves as the offset, which must match what the server already
  // holds.
  for (std::size_t at = 0; at < sent.size(); at += kPiece) {
    const Reply r =
        post("/api/upload/chunk?id=h1&offset=" + std::to_string(at), sent.substr(at, kPiece));
    ASSERT_EQ(r.status, 200) << at;
  }
  ASSERT_EQ(post("/api/upload/finish", R"({"id":"h1"})").status, 200);
  EXPECT_EQ(sha256(fileText(dirs_.recvDir / "datos.bin")), sha256(sent));
}

} // namespace
} // namespace zuvo::uploads
