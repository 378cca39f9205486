// HTTP/1.1 requests through the engine: a plain connection to the engine's server on 127.0.0.1,
// carrying the input's bytes through the session's parser (request line, header fields and their
// limits, Host, Expect, body framing, pipelining) and the requests that come out of it through a
// route table (path cleaning and redirects, token gate, query, cookie, ranges) to the agent's
// handlers.
//
// Input: one byte whose lowest bit chooses the route table (0: the setup server's, 1: the app
// server's, served here without TLS, which changes nothing above the session) and whose next
// bit chooses the header limit (0: the agent's 1 MiB, 1: 16 KiB, which short inputs can pass),
// then the bytes the client sends. After them the client ends its side of the connection and
// reads until the server closes. With ZUVO_FUZZ_SHOW set in the environment it prints what the
// server sent.
#include "agent/routes.hpp"
#include "support/client.hpp"
#include "support/fuzz_agent.hpp"
#include "support/fuzz_target.hpp"
#include "support/input.hpp"
#include "support/loopback_server.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace zuvo;
using namespace std::chrono_literals;

struct Harness {
  fuzz::FuzzAgent agent;
  fuzz::HandlerGauge gauge;
  std::array<std::unique_ptr<fuzz::LoopbackServer>, 4> servers; // by the input's first byte

  Harness() {
    for (std::size_t i = 0; i < servers.size(); ++i) {
      http::ServerLimits limits;
      limits.readHeader = 5s;
      limits.idle = 5s;
      if (i & 2)
        limits.maxHeaderBytes = 16 * 1024;
      auto routes = (i & 1) ? appRoutes(agent.agent()) : setupRoutes(agent.agent());
      servers[i] = std::make_unique<fuzz::LoopbackServer>(gauge.wrap(std::move(routes)), limits);
    }
  }
};

// Started with the first input: AFL++ forks its runs after start-up, and threads do not survive
// a fork. Never destroyed: the server runs as long as the process, as a fuzzed program does; a
// shutdown at exit would race the engine's detached threads as they leave.
Harness& harness() {
  static Harness& h = *new Harness;
  return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = harness();
  fuzz::Input in(data, size);
  const std::uint8_t choice = in.byte() & 3;
  {
    fuzz::Client client(h.servers[choice]->port(), false);
    FUZZ_CHECK(client.connected());
    if (client.send(in.rest()))
      client.finishSending();
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < deadline && client.readSome(received, 100ms)) {
    }
    if (std::getenv("ZUVO_FUZZ_SHOW"))
      std::fwrite(received.data(), 1, received.size(), stderr);
  }
  FUZZ_CHECK(fuzz::waitUntilIdle(h.gauge, 2s));
  h.agent.reset();
  return 0;
}
