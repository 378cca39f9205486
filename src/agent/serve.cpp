#include "agent/serve.hpp"

#include "agent/idle_memory.hpp"
#include "agent/listen_range.hpp"
#include "base/log.hpp"
#include "http/server.hpp"
#include "platform/platform.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zuvo::agent {
namespace {

using std::chrono::seconds;

constexpr std::size_t kMaxHeaderBytes = 1 << 20;
constexpr seconds kShutdownGrace{3};

// Runs one server on a thread of its own; a server that fails logs why and leaves the other
// serving.
std::thread startServing(http::Server& server, http::Listener listener, std::string announce,
                         std::string failurePrefix) {
  return std::thread([&server, listener = std::move(listener), announce = std::move(announce),
                      failurePrefix = std::move(failurePrefix)]() mutable {
    log::line(announce);
    if (auto served = server.serve(std::move(listener)); !served)
      log::line(failurePrefix + served.error().text);
  });
}

} // namespace

http::ServerLimits setupServerLimits() {
  http::ServerLimits l;
  l.readHeader = seconds(10);
  l.maxHeaderBytes = kMaxHeaderBytes;
  return l;
}

http::ServerLimits appServerLimits() {
  http::ServerLimits l;
  l.tlsHandshake = seconds(15);
  l.readHeader = seconds(15);
  l.idle = seconds(120);
  l.maxHeaderBytes = kMaxHeaderBytes;
  return l;
}

std::string banner(const Agent& a) {
  const std::string setup = std::to_string(a.setupPort), app = std::to_string(a.httpsPort);
  return "\n"
         "Zuvo by Tolvareth \u2014 LAN Agent\n"
         "1) Primera vez en iPhone: http://" +
         a.ip + ":" + setup +
         "/\n"
         "2) Zuvo directo: https://" +
         a.ip + ":" + app + "/?token=" + a.token +
         "\n"
         "3) Recibidos: " +
         platform::pathToUtf8(a.recvDir) +
         "\n"
         "Deja esta ventana abierta. Ctrl+C para cerrar.\n";
}

int serveUntilStopped(Agent& a, http::Handler setupHandler, http::Handler appHandler) {
  // Ctrl+C is taken from here on, before anything is served: a Ctrl+C (or a test's SIGINT) that
  // follows the banner at once must stop the servers as any other does, not end the process
  // with the signal's default action.
  platform::StopSignals stop;
  auto setupListener = listenRange(8765, 8795);
  if (!setupListener) {
    log::line(setupListener.error().text);
    return 1;
  }
  auto appListener = listenRange(8443, 8475);
  if (!appListener) {
    log::line(appListener.error().text);
    return 1;
  }
  a.setupPort = setupListener->port();
  a.httpsPort = appListener->port();

  http::Server setupServer(std::move(setupHandler), setupServerLimits());
  http::Server appServer(std::move(appHandler), appServerLimits(),
                         http::TlsFiles{a.tlsCertPath, a.tlsKeyPath});
  const std::string setupPort = std::to_string(a.setupPort);
  const std::string appPort = std::to_string(a.httpsPort);
  std::thread setupTask =
      startServing(setupServer, std::move(*setupListener),
                   "Setup iPhone: http://" + a.ip + ":" + setupPort + "/", "setup: ");
  std::thread appTask =
      startServing(appServer, std::move(*appListener),
                   "Zuvo LAN: https://" + a.ip + ":" + appPort + "/?token=" + a.token, "https: ");

  (void)platform::openInBrowser("http://127.0.0.1:" + setupPort + "/");
  const std::string text = banner(a);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);

  const IdleMemoryRelease release;
  (void)stop.wait();

  const auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
  setupServer.shutdown(deadline);
  appServer.shutdown(deadline);
  // Requests still running now are cut off with the process: their handlers may be blocked on
  // the disk or a dialog, and nothing is saved at shutdown, so nothing waits for them.
  setupTask.detach();
  appTask.detach();
  std::fflush(stdout);
  std::fflush(stderr);
  platform::restoreConsole();
  std::_Exit(0);
}

} // namespace zuvo::agent
