// The bench server: serves files through the engine's seekable-content path over TLS, as the
// agent serves an offered file, so that the engine alone can be measured beside another server.
//
//   zuvo_bench_serve_file <port> <cert.pem> <key.pem> <file>...
//
// Each file is served at "/" followed by its file name; every other path is 404. Each request
// opens its file anew and reads it in the serving's own pieces. Runs until SIGINT or SIGTERM.
#include "base/log.hpp"
#include "http/handler.hpp"
#include "http/reply.hpp"
#include "http/seekable.hpp"
#include "http/serve_content.hpp"
#include "http/server.hpp"
#include "platform/platform.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace {

using namespace zuvo;

// An open file read at any offset; the file stays owned by the caller.
class SeekableFile final : public http::Seekable {
public:
  explicit SeekableFile(const platform::File& f) : file_(f) {}
  Result<std::size_t> readAt(std::int64_t offset, std::span<char> buf) override {
    return file_.readAt(offset, buf);
  }

private:
  const platform::File& file_;
};

using Files = std::map<std::string, std::filesystem::path, std::less<>>;

http::Handler serveFiles(Files files) {
  return [files = std::move(files)](http::ResponseWriter& w, const http::Request& r) {
    const auto it = files.find(r.path);
    if (it == files.end())
      return http::notFound(w);
    auto file = platform::File::open(it->second, platform::File::Mode::Read);
    if (!file)
      return http::notFound(w);
    const auto st = file->stat();
    if (!st)
      return http::notFound(w);
    SeekableFile content(*file);
    http::serveContent(w, r, it->first, st->modUnix, st->size, content);
  };
}

// The app server's time limits, so the engine runs as it does inside the agent.
http::ServerLimits appLimits() {
  http::ServerLimits l;
  l.tlsHandshake = std::chrono::seconds(15);
  l.readHeader = std::chrono::seconds(15);
  l.idle = std::chrono::seconds(120);
  return l;
}

int usage() {
  std::fputs("usage: zuvo_bench_serve_file <port> <cert.pem> <key.pem> <file>...\n", stderr);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 5)
    return usage();
  const std::string_view portText = argv[1];
  int port = 0;
  if (auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
      ec != std::errc{} || end != portText.data() + portText.size())
    return usage();

  Files files;
  for (int i = 4; i < argc; ++i) {
    const auto path = platform::pathFromUtf8(argv[i]);
    files.emplace("/" + platform::pathToUtf8(path.filename()), path);
  }

  auto listener = http::listenTCP(port);
  if (!listener) {
    log::line("listen: " + listener.error().text);
    return 1;
  }
  http::Server server(serveFiles(std::move(files)), appLimits(), http::TlsFiles{argv[2], argv[3]});
  platform::StopSignals stop; // in place before anyone learns the port
  Result<void> served;
  std::thread serving([&] { served = server.serve(std::move(*listener)); });
  std::printf("serving on port %d\n", port);
  std::fflush(stdout);

  (void)stop.wait();
  server.shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(3));
  serving.join();
  if (!served) {
    log::line("serve: " + served.error().text);
    return 1;
  }
  return 0;
}
