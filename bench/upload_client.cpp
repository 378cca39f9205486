// The bench upload client: sends one file over a single kept-alive HTTPS connection, either
// through the agent's resumable upload protocol (start, chunks one at a time, finish) as the
// browser does, or as one PUT of the whole file (what nginx stores in a file). It prints the
// rate, so that the client, not curl's per-request start-up, sets the pace.
//
//   zuvo_bench_upload_client agent <base-url> <token> <file> <chunk-bytes> <1.1|2>
//   zuvo_bench_upload_client put   <url> <file> <1.1|2>
//
// The server's certificate is not checked: the traffic stays on loopback inside the bench.
// Output, one line: "<bytes> bytes in <seconds> s = <MB/s> MB/s" and, for the agent, the
// received file's path after "path=".
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct CurlFree {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, CurlFree>;
using Slist = std::unique_ptr<curl_slist, CurlFree>;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

// The part of the file one request sends, read with positioned reads as curl asks.
struct Slice {
  int fd = -1;
  std::int64_t pos = 0;
  std::int64_t end = 0;
  bool failed = false;
};

std::size_t readSlice(char* buf, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<Slice*>(user);
  const std::int64_t left = s->end - s->pos;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(size * n)));
  if (want == 0)
    return 0;
  const ssize_t got = ::pread(s->fd, buf, want, s->pos);
  if (got <= 0) {
    s->failed = true;
    return CURL_READFUNC_ABORT;
  }
  s->pos += got;
  return static_cast<std::size_t>(got);
}

std::size_t keepReply(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

struct Reply {
  long status = 0;
  std::string body;
};

class Client {
public:
  Client(std::string_view version, std::string_view token) : easy_(curl_easy_init()) {
    curl_easy_setopt(easy_.get(), CURLOPT_HTTP_VERSION,
                     version == "2" ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy_.get(), CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy_.get(), CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy_.get(), CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024 * 1024);
    curl_easy_setopt(easy_.get(), CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(easy_.get(), CURLOPT_TIMEOUT, 600L);
    curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, keepReply);
    // A browser sends no "Expect: 100-continue"; neither does the bench.
    headers_.reset(curl_slist_append(nullptr, "Expect:"));
    if (!token.empty())
      headers_.reset(
          curl_slist_append(headers_.release(), ("X-Zuvo-Token: " + std::string(token)).c_str()));
    curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, headers_.get());
  }

  bool ok() const { return easy_ != nullptr && headers_ != nullptr; }

  // POST of a small text body.
  std::optional<Reply> post(const std::string& url, const std::string& body) {
    curl_easy_setopt(easy_.get(), CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(easy_.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(easy_.get(), CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(easy_.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy_.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body.size()));
    return perform(url);
  }

  // POST (or PUT) of a slice of the file, streamed from it.
  std::optional<Reply> send(const std::string& url, Slice& slice, bool put) {
    curl_easy_setopt(easy_.get(), CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy_.get(), CURLOPT_READFUNCTION, readSlice);
    curl_easy_setopt(easy_.get(), CURLOPT_READDATA, &slice);
    const auto length = static_cast<curl_off_t>(slice.end - slice.pos);
    if (put) {
      curl_easy_setopt(easy_.get(), CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy_.get(), CURLOPT_INFILESIZE_LARGE, length);
    } else {
      curl_easy_setopt(easy_.get(), CURLOPT_UPLOAD, 0L);
      curl_easy_setopt(easy_.get(), CURLOPT_POST, 1L);
      curl_easy_setopt(easy_.get(), CURLOPT_POSTFIELDSIZE_LARGE, length);
    }
    auto r = perform(url);
    if (slice.failed) {
      std::fputs("reading the file failed\n", stderr);
      return std::nullopt;
    }
    return r;
  }

  // Connections opened so far: 1 when every request went over the same one.
  long connectionsMade() const { return connects_; }
  // The protocol the last request went over.
  long lastVersion() const { return version_; }

private:
  std::optional<Reply> perform(const std::string& url) {
    Reply r;
    curl_easy_setopt(easy_.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, &r.body);
    if (CURLcode rc = curl_easy_perform(easy_.get()); rc != CURLE_OK) {
      std::fprintf(stderr, "%s: %s\n", url.c_str(), curl_easy_strerror(rc));
      return std::nullopt;
    }
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &r.status);
    long made = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_NUM_CONNECTS, &made);
    connects_ += made;
    long version = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_VERSION, &version);
    version_ = version;
    return r;
  }

  Easy easy_;
  Slist headers_;
  long connects_ = 0;
  long version_ = 0;
};

// The integer after "key": in a compact JSON reply; nullopt when it is not there.
std::optional<std::int64_t> jsonInt(std::string_view body, std::string_view key) {
  const std::string needle = "\"" + std::string(key) + "\":";
  const auto at = body.find(needle);
  if (at == std::string_view::npos)
    return std::nullopt;
  std::int64_t v = 0;
  const char* from = body.data() + at + needle.size();
  if (auto [end, ec] = std::from_chars(from, body.data() + body.size(), v); ec != std::errc{})
    return std::nullopt;
  return v;
}

// The string after "key": without unescaping, which a path made of plain characters needs not.
std::string jsonString(std::string_view body, std::string_view key) {
  const std::string needle = "\"" + std::string(key) + "\":\"";
  const auto at = body.find(needle);
  if (at == std::string_view::npos)
    return {};
  const auto from = at + needle.size();
  const auto to = body.find('"', from);
  return std::string(body.substr(from, to == std::string_view::npos ? 0 : to - from));
}

std::optional<std::int64_t> parseSize(std::string_view text) {
  std::int64_t v = 0;
  if (auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      ec != std::errc{} || end != text.data() + text.size() || v <= 0)
    return std::nullopt;
  return v;
}

const char* versionName(long v) {
  switch (v) {
  case CURL_HTTP_VERSION_1_1:
    return "HTTP/1.1";
  case CURL_HTTP_VERSION_2_0:
    return "HTTP/2";
  default:
    return "HTTP/?";
  }
}

void printRate(std::int64_t bytes, Clock::duration took, const Client& c) {
  const double s = std::chrono::duration<double>(took).count();
  std::printf("%" PRId64 " bytes in %.3f s = %.1f MB/s over %s, %ld connection(s)", bytes, s,
              static_cast<double>(bytes) / 1e6 / s, versionName(c.lastVersion()),
              c.connectionsMade());
}

bool expect(const std::optional<Reply>& r, long status, std::string_view what) {
  if (!r)
    return false;
  if (r->status != status) {
    std::fprintf(stderr, "%.*s: status %ld: %s\n", static_cast<int>(what.size()), what.data(),
                 r->status, r->body.c_str());
    return false;
  }
  return true;
}

int uploadThroughAgent(const std::string& base, std::string_view token, int fd, std::int64_t size,
                       std::int64_t chunk, std::string_view version) {
  Client c(version, token);
  if (!c.ok())
    return 1;
  std::random_device rd;
  const std::string id = "bench-" + std::to_string(rd()) + std::to_string(rd());
  const auto started = Clock::now();
  auto r = c.post(base + "/api/upload/start",
                  "{\"id\":\"" + id +
                      "\",\"name\":\"bench-upload.bin\",\"size\":" + std::to_string(size) +
                      ",\"type\":\"application/octet-stream\",\"modified\":0}");
  if (!expect(r, 200, "start"))
    return 1;
  std::int64_t offset = jsonInt(r->body, "offset").value_or(-1);
  if (offset != 0) {
    std::fprintf(stderr, "start: unexpected reply %s\n", r->body.c_str());
    return 1;
  }
  // At most size / chunk + 1 chunk requests, each bounded by the client's time limit.
  while (offset < size) {
    Slice slice{fd, offset, std::min(size, offset + chunk)};
    r = c.send(base + "/api/upload/chunk?id=" + id + "&offset=" + std::to_string(offset), slice,
               false);
    if (!expect(r, 200, "chunk"))
      return 1;
    const auto next = jsonInt(r->body, "offset");
    if (!next || *next != slice.end) {
      std::fprintf(stderr, "chunk: unexpected reply %s\n", r->body.c_str());
      return 1;
    }
    offset = *next;
  }
  r = c.post(base + "/api/upload/finish", "{\"id\":\"" + id + "\"}");
  if (!expect(r, 200, "finish"))
    return 1;
  printRate(size, Clock::now() - started, c);
  std::printf(" path=%s\n", jsonString(r->body, "path").c_str());
  return 0;
}

int putWhole(const std::string& url, int fd, std::int64_t size, std::string_view version) {
  Client c(version, "");
  if (!c.ok())
    return 1;
  const auto started = Clock::now();
  Slice slice{fd, 0, size};
  auto r = c.send(url, slice, true);
  if (!r)
    return 1;
  if (r->status != 201 && r->status != 204) {
    std::fprintf(stderr, "put: status %ld: %s\n", r->status, r->body.c_str());
    return 1;
  }
  printRate(size, Clock::now() - started, c);
  std::printf("\n");
  return 0;
}

int usage() {
  std::fputs("usage: zuvo_bench_upload_client agent <base-url> <token> <file> <chunk-bytes> "
             "<1.1|2>\n"
             "       zuvo_bench_upload_client put <url> <file> <1.1|2>\n",
             stderr);
  return 2;
}

int run(int argc, char** argv) {
  if (argc < 2)
    return usage();
  const std::string_view mode = argv[1];
  const bool agent = mode == "agent" && argc == 7;
  if (!agent && !(mode == "put" && argc == 5))
    return usage();
  const char* path = agent ? argv[4] : argv[3];
  const std::string_view version = agent ? argv[6] : argv[4];
  if (version != "1.1" && version != "2")
    return usage();
  Fd file(::open(path, O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || st.st_size <= 0) {
    std::fprintf(stderr, "%s: cannot read it, or it is empty\n", path);
    return 1;
  }
  if (!agent)
    return putWhole(argv[2], file.fd, st.st_size, version);
  const auto chunk = parseSize(argv[5]);
  if (!chunk)
    return usage();
  return uploadThroughAgent(argv[2], argv[3], file.fd, st.st_size, *chunk, version);
}

} // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int status = run(argc, argv);
  curl_global_cleanup();
  return status;
}
