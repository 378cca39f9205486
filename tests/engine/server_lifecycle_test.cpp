// Listening, starting with bad certificate files, and stopping: graceful shutdown with requests
// in progress, idle connections, and destroying the server while a handler is still blocked.
#include "support/engine/engine_fixture.hpp"
#include "support/engine/gate.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using http::Request;
using http::ResponseWriter;

// True once connecting to the port is refused, which shows the server has stopped accepting.
bool refusesConnections(int port) {
  for (int i = 0; i < 500; ++i) {
    if (!RawConnection(port).connected())
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Listen, PortZeroPicksAFreePortOnBothFamilies) {
  auto first = http::listenTCP(0);
  ASSERT_TRUE(first) << first.error().text;
  const int port = first->port();
  EXPECT_GT(port, 0);
  auto taken = http::listenTCP(port);
  EXPECT_FALSE(taken); // the agent then tries the next port of its range

  http::Server server([](ResponseWriter& w, const Request& r) { (void)w.write(r.remoteAddr); }, {});
  std::thread t([&] { (void)server.serve(std::move(*first)); });
  RawConnection v4(port);
  ASSERT_TRUE(v4.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(v4.readUntilClosed());
  EXPECT_NE(v4.received().find("127.0.0.1:"), std::string::npos) << v4.received();
  RawConnection v6(port, "", true);
  if (v6.connected()) { // where the machine has IPv6 loopback
    ASSERT_TRUE(v6.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(v6.readUntilClosed());
    EXPECT_NE(v6.received().find("[::1]:"), std::string::npos) << v6.received();
  }
  server.shutdown(Clock::now() + 2s);
  t.join();
}

// The kernel's view of the server's end of each established connection to the port: the kind
// of timer running on it and the time left on it in 1/100 s, from /proc/net/tcp and tcp6.
struct SocketTimer {
  int kind = 0;
  long left = 0;
};
std::vector<SocketTimer> serverSideTimers(int port) {
  std::vector<SocketTimer> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer;
      fields >> slot >> local >> remote >> state >> queues >> timer;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port ||
          state != "01")
        continue;
      out.push_back(
          {std::stoi(timer.substr(0, 2), nullptr, 16), std::stol(timer.substr(3), nullptr, 16)});
    }
  }
  return out;
}

TEST(Serve, AcceptedConnectionsProbeTheirPeerAfterFifteenIdleSeconds) {
  TestServer server([](ResponseWriter& w, const Request&) { w.write("ok"); });
  RawConnection client(server.port());
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(client.readUntil("ok"));
  // The connection is kept alive and idle: its keep-alive timer (kind 2) runs, set to fire after
  // 15 s rather than the system's two hours.
  const auto timers = serverSideTimers(server.port());
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].kind, 2);
  EXPECT_GT(timers[0].left, 0);
  EXPECT_LE(timers[0].left, 15 * 100);
}

TEST(Serve, UnreadableCertificateFilesEndServingWithAnError) {
  const auto dir = makeTempDir("zuvo-badcert-");
  std::ofstream(dir / "garbage.pem") << "not a certificate\n";
  const TestCerts good;
  struct Row {
    std::string cert, key, textHas;
  } rows[] = {
      {(dir / "missing.pem").string(), good.keyPath(), "missing.pem"},
      {good.certPath(), (dir / "missing.key").string(), "missing.key"},
      {(dir / "garbage.pem").string(), good.keyPath(), "certificate"},
      {good.certPath(), (dir / "garbage.pem").string(), "key"},
  };
  for (const auto& row : rows) {
    http::Server server([](ResponseWriter&, const Request&) {}, {},
                        http::TlsFiles{row.cert, row.key});
    auto l = http::listenTCP(0);
    ASSERT_TRUE(l);
    const auto served = server.serve(std::move(*l));
    ASSERT_FALSE(served) << row.cert << " " << row.key;
    EXPECT_NE(served.error().text.find(row.textHas), std::string::npos) << served.error().text;
  }
  std::filesystem::remove_all(dir);
}

TEST(Serve, ShutdownBeforeServingMakesServeReturnAtOnce) {
  http::Server server([](ResponseWriter&, const Request&) {}, {});
  server.shutdown(Clock::now());
  auto l = http::listenTCP(0);
  ASSERT_TRUE(l);
  EXPECT_TRUE(server.serve(std::move(*l)));
}

class ShutdownTest : public EngineTest {};

TEST_P(ShutdownTest, ARequestInProgressFinishesWithinTheGrace) {
  Gate started, release;
  auto s = serve([&](ResponseWriter& w, const Request&) {
    started.open();
    release.wait();
    (void)w.write(std::string(100000, 'z'));
  });
  HttpReply reply;
  std::thread client([&] { reply = fetch(call(*s, "/slow")); });
  ASSERT_TRUE(started.wait());

  const auto deadline = Clock::now() + 20s;
  std::thread stopper([&] { s->shutdown(deadline); });
  EXPECT_TRUE(refusesConnections(s->port()));
  release.open();
  client.join();
  stopper.join();
  EXPECT_LT(Clock::now(), deadline); // it ended when the request did, not at the deadline
  ASSERT_TRUE(reply.ok()) << reply.error;
  EXPECT_EQ(reply.body.size(), 100000u);
  EXPECT_EQ(reply.header("Connection"), "close");
  EXPECT_TRUE(s->served());
}

TEST_P(ShutdownTest, IdleConnectionsCloseAtOnce) {
  auto s = serve([](ResponseWriter& w, const Request&) { (void)w.write("hi"); });
  auto silent = raw(*s);
  auto keptAlive = raw(*s);
  ASSERT_TRUE(keptAlive->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(keptAlive->readUntil("hi"));
  const auto deadline = Clock::now() + 20s;
  s->shutdown(deadline);
  EXPECT_LT(Clock::now(), deadline);
  EXPECT_TRUE(silent->readUntilClosed(1s));
  EXPECT_TRUE(keptAlive->readUntilClosed(1s));
  EXPECT_TRUE(s->served());
}

TEST_P(ShutdownTest, TheDeadlineCutsABlockedHandlerAndTheServerCanGo) {
  Gate started, release, finished;
  std::atomic<bool> laterWriteFailed{false};
  auto s = serve([&](ResponseWriter& w, const Request&) {
    (void)w.write("partial");
    (void)w.flush();
    started.open();
    release.wait(60s); // blocked in user code, like a dialog nobody answers
    laterWriteFailed = !w.write("too late");
    finished.open();
  });
  HttpReply reply;
  std::thread client([&] { reply = fetch(call(*s, "/stuck")); });
  ASSERT_TRUE(started.wait());

  const auto deadline = Clock::now() + 500ms;
  s->shutdown(deadline);
  EXPECT_LT(Clock::now(), deadline + 250ms); // back by the deadline, give or take scheduling
  client.join();
  EXPECT_FALSE(reply.ok()); // the response was cut off
  EXPECT_TRUE(s->served());
  s->destroy(); // the handler is still blocked: destroying the server must not wait for it

  release.open();
  ASSERT_TRUE(finished.wait());
  EXPECT_TRUE(laterWriteFailed);
}

INSTANTIATE_TEST_SUITE_P(Http1, ShutdownTest, ::testing::Values(Wire::Plain, Wire::Tls), wireName);

} // namespace
} // namespace zuvo::test
