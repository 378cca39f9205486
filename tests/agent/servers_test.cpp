// The setup and app servers of the real agent over real sockets: route tables, security headers
// and the token gate. tests/unit/agent/routes_test.cpp runs the same cases through the route
// trees alone.
#include "support/agent/agent_process.hpp"
#include "support/curl_client.hpp"
#include "support/h2_frames.hpp"
#include "support/raw_connection.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <set>
#include <signal.h>

namespace zuvo::test {
namespace {

// The protocol the phone's browser speaks to the app server: HTTP/1.1, or HTTP/2 by ALPN.
enum class Proto { Http1, Http2 };

void PrintTo(Proto p, std::ostream* os) {
  *os << (p == Proto::Http2 ? "Http2" : "Http1");
}

// Every case runs over both protocols. The setup server is plain HTTP and stays HTTP/1.1: over
// Http2, its calls ask for HTTP/2 by the h2c upgrade and must still be answered in HTTP/1.1.
class Front : public ::testing::TestWithParam<Proto> {
protected:
  static void SetUpTestSuite() {
    world_ = new AgentWorld();
    world_->addProgram("xdg-open");
    agent_ = new AgentProcess(*world_);
    ASSERT_TRUE(agent_->waitForBanner()) << agent_->err();
  }
  static void TearDownTestSuite() {
    agent_->signal(SIGINT);
    agent_->waitForExit();
    delete agent_;
    delete world_;
  }
  bool h2() const { return GetParam() == Proto::Http2; }

  // Checks that the reply came over the protocol the server should speak to this client.
  HttpReply get(bool app, const std::string& target, std::vector<std::string> headers = {},
                const std::string& method = "GET") const {
    HttpCall call;
    call.method = method;
    call.url = app ? agent_->appURL(target) : agent_->setupURL(target);
    call.caPath = agent_->caPath();
    call.headers = std::move(headers);
    call.http2 = h2() && app;
    call.h2cUpgrade = h2() && !app;
    HttpReply r = fetch(call);
    const std::string what = (app ? "app " : "setup ") + method + " " + target;
    if (r.ok()) {
      EXPECT_EQ(r.protoMajor, app && h2() ? 2 : 1) << what;
      for (const std::string& line : r.statusLines)
        EXPECT_EQ(line.find(" 101"), std::string::npos) << what << ": " << line;
    }
    return r;
  }
  static AgentWorld* world_;
  static AgentProcess* agent_;
};
AgentWorld* Front::world_ = nullptr;
AgentProcess* Front::agent_ = nullptr;

TEST_P(Front, TableOfRoutesOnBothServers) {
  const std::string tok = agent_->token();
  std::string upper = tok;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // One row a line reads as a table.
  // clang-format off
  struct Row {
    bool app;
    std::string method, target;
    std::vector<std::string> headers;
    long status;
    std::string contentType, location, body;
  } rows[] = {
      {true, "GET", "/api/status", {}, 401, "application/json; charset=utf-8", "",
       "{\"error\":\"Sesión no válida\",\"ok\":false}\n"},
      {true, "GET", "/api/status", {"x-zuvo-token: " + tok}, 200, "application/json; charset=utf-8", "", ""},
      {true, "GET", "/api/status?token=" + tok, {}, 200, "application/json; charset=utf-8", "", ""},
      {true, "GET", "/api/status?token=" + tok, {"X-Zuvo-Token: wrong"}, 401, "", "", ""},
      {true, "GET", "/api/status", {"Cookie: zuvo_token=" + tok}, 200, "", "", ""},
      {true, "GET", "/api/status", {"X-Zuvo-Token: " + upper}, 401, "", "", ""},
      {true, "POST", "/api/status", {"X-Zuvo-Token: " + tok}, 200, "", "", ""},
      {true, "DELETE", "/api/status", {"X-Zuvo-Token: " + tok}, 200, "", "", ""},
      {true, "GET", "/index.html", {}, 404, "text/plain; charset=utf-8", "", "404 page not found\n"},
      {true, "GET", "/assets/app.css", {}, 200, "text/css; charset=utf-8", "", ""},
      {false, "GET", "/assets/app.css", {}, 200, "text/css; charset=utf-8", "", ""},
      {true, "GET", "/assets/nope.css", {}, 404, "", "", "404 page not found\n"},
      {false, "GET", "/assets", {}, 301, "", "/assets/", ""},
      {true, "GET", "/assets", {}, 404, "", "", ""},
      {true, "GET", "/file", {}, 301, "", "/file/", ""},
      // curl removes dot segments itself; the recorder tests cover "..".
      {true, "GET", "/api//status?a=1", {}, 301, "", "/api/status?a=1", ""},
      {true, "GET", "/manifest.webmanifest", {}, 200, "application/manifest+json", "", ""},
      {true, "GET", "/sw.js", {}, 200, "text/javascript; charset=utf-8", "", ""},
      {true, "GET", "/assets/sw.js", {}, 404, "", "", "404 page not found\n"},
      {false, "GET", "/sw.js", {}, 404, "", "", ""},
      {true, "GET", "/assets/qr.js", {}, 200, "text/javascript; charset=utf-8", "", ""},
  };
  // clang-format on
  for (const auto& row : rows) {
    const HttpReply r = get(row.app, row.target, row.headers, row.method);
    const std::string what = (row.app ? "app " : "setup ") + row.method + " " + row.target;
    ASSERT_TRUE(r.ok()) << what << ": " << r.error;
    EXPECT_EQ(r.status, row.status) << what;
    if (!row.contentType.empty()) {
      EXPECT_EQ(r.header("Content-Type"), row.contentType) << what;
    }
    if (!row.location.empty()) {
      EXPECT_EQ(r.header("Location"), row.location) << what;
    }
    if (!row.body.empty()) {
      EXPECT_EQ(r.body, row.body) << what;
    }
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << what;
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY") << what;
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer") << what;
  }
}

TEST_P(Front, PageSetsTheCookieOnlyForTheRightToken) {
  const HttpReply right = get(true, "/?token=" + agent_->token());
  EXPECT_EQ(right.status, 200);
  EXPECT_EQ(right.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(right.header("Set-Cookie"), "zuvo_token=" + agent_->token() +
                                            "; Path=/; Max-Age=31536000; Secure; SameSite=Strict");
  EXPECT_NE(right.body.find("<script type=\"module\" src=\"/assets/app.js\"></script>"),
            std::string::npos);
  for (const std::string target : {"/", "/?token=wrong"}) {
    const HttpReply r = get(true, target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_FALSE(r.hasHeader("Set-Cookie")) << target;
    EXPECT_EQ(r.body, right.body) << target;
  }
}

// A browser runs a module or a worker only when it comes with a JavaScript type, so every script
// that the page's entry module reaches, by import or as a worker, is followed here as the
// browser would follow it.
TEST_P(Front, EveryScriptOfThePageComesAsJavaScript) {
  const std::regex reference{R"((?:from '\./|'/assets/)([a-z-]+\.js)')"};
  std::vector<std::string> queue{"app.js"};
  std::set<std::string> seen{"app.js"};
  while (!queue.empty()) {
    const std::string name = queue.back();
    queue.pop_back();
    const HttpReply r = get(true, "/assets/" + name);
    ASSERT_EQ(r.status, 200) << name;
    EXPECT_EQ(r.header("Content-Type"), "text/javascript; charset=utf-8") << name;
    for (std::sregex_iterator it{r.body.begin(), r.body.end(), reference}, end; it != end; ++it) {
      if (seen.insert((*it)[1]).second)
        queue.push_back((*it)[1]);
    }
  }
  // The modules it imports and the share copy's worker were among them.
  EXPECT_TRUE(seen.contains("texts.js"));
  EXPECT_TRUE(seen.contains("opfs-writer.js"));
}

TEST_P(Front, StatusReplyHasFiveKeysInOrder) {
  const HttpReply r = get(true, "/api/status", {"X-Zuvo-Token: " + agent_->token()});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body.rfind("{\"ip\":\"192.168.77.2\",\"lan\":true,\"name\":\"", 0), 0u) << r.body;
  EXPECT_NE(
      r.body.find("\",\"ok\":true,\"received_dir\":\"" + world_->recvDir().string() + "\"}\n"),
      std::string::npos)
      << r.body;
}

TEST_P(Front, SetupPageProfileAndCertificate) {
  const HttpReply page = get(false, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  const std::string setupLink =
      "http://192.168.77.2:" + std::to_string(agent_->setupPort()) + "/iphone-setup";
  EXPECT_NE(page.body.find("<code>" + setupLink + "</code>"), std::string::npos);
  EXPECT_NE(page.body.find("https://192.168.77.2:" + std::to_string(agent_->appPort()) +
                           "/?token=" + agent_->token()),
            std::string::npos);
  EXPECT_EQ(get(false, "/iphone-setup?x=1").body, page.body);
  EXPECT_EQ(get(false, "/iphone-setup/").status, 404);
  EXPECT_EQ(get(false, "/index.html").status, 404);

  const HttpReply cer = get(false, "/zuvo-tolvareth-ca.cer");
  EXPECT_EQ(cer.header("Content-Type"), "application/x-x509-ca-cert");
  EXPECT_EQ(cer.header("Content-Disposition"), "attachment; filename=Zuvo-Tolvareth-CA.cer");
  std::ifstream in(world_->dataDir() / "zuvo-tolvareth-ca.cer", std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(cer.body, der);

  const HttpReply profile = get(false, "/zuvo-tolvareth.mobileconfig");
  EXPECT_EQ(profile.header("Content-Type"), "application/x-apple-aspen-config");
  EXPECT_EQ(profile.header("Content-Disposition"),
            "attachment; filename=Zuvo-by-Tolvareth.mobileconfig");
  EXPECT_EQ(get(false, "/zuvo-tolvareth.mobileconfig").body, profile.body);
}

TEST_P(Front, LongHeaderFieldsEndNeitherServer) {
  // Anyone on the LAN reaches the setup server; a field longer than 64 KiB once ended the whole
  // process. A header block of up to 1 MiB is read, a longer one gets 431. libcurl sends no
  // header blocks this long, so the requests go out by hand.
  struct Row {
    bool app;
    std::size_t bytes;
    const char* statusLine;
  } rows[] = {{false, 70'000, "HTTP/1.1 200 "},      {true, 70'000, "HTTP/1.1 200 "},
              {false, 512 * 1024, "HTTP/1.1 200 "},  {true, 512 * 1024, "HTTP/1.1 200 "},
              {false, 1100 * 1024, "HTTP/1.1 431 "}, {true, 1100 * 1024, "HTTP/1.1 431 "}};
  for (const auto& row : rows) {
    const std::string what =
        std::string(row.app ? "app " : "setup ") + std::to_string(row.bytes) + " bytes";
    if (row.app && h2()) {
      // Over HTTP/2 the field travels in HPACK, split over CONTINUATION frames. nghttp2 takes
      // fields of up to 64 KiB; a longer one ends the connection, never the agent.
      h2::Connection c(agent_->appPort(), agent_->caPath());
      ASSERT_TRUE(c.ok()) << what;
      h2::Fields fields = h2::get("/api/status");
      fields.emplace_back("x-zuvo-token", agent_->token());
      fields.emplace_back("x-a", std::string(row.bytes, 'a'));
      const std::string block = h2::headers(1, fields, true).substr(9);
      std::string wire;
      for (std::size_t at = 0; at < block.size(); at += 16384) {
        const bool last = at + 16384 >= block.size();
        wire += h2::frame(at == 0 ? h2::kHeaders : 9,
                          static_cast<std::uint8_t>((at == 0 ? h2::kEndStream : 0) |
                                                    (last ? h2::kEndHeaders : 0)),
                          1, block.substr(at, 16384));
      }
      (void)c.send(wire);
      EXPECT_TRUE(c.waitFor([](const h2::Frame& f) {
        return f.type == h2::kGoaway || (f.type == h2::kHeaders && f.stream == 1);
      })) << what;
      continue;
    }
    RawConnection c(row.app ? agent_->appPort() : agent_->setupPort(),
                    row.app ? agent_->caPath() : "");
    ASSERT_TRUE(c.connected()) << what;
    ASSERT_TRUE(c.send(std::string(row.app ? "GET /api/status" : "GET /") +
                       " HTTP/1.1\r\nHost: x\r\nX-Zuvo-Token: " + agent_->token() +
                       "\r\nX-A: " + std::string(row.bytes, 'a') + "\r\nConnection: close\r\n\r\n"))
        << what;
    EXPECT_TRUE(c.readUntilClosed()) << what;
    EXPECT_EQ(c.received().rfind(row.statusLine, 0), 0u)
        << what << ": " << c.received().substr(0, 60);
  }
  EXPECT_EQ(get(true, "/api/status", {"X-Zuvo-Token: " + agent_->token()}).status, 200);
  EXPECT_EQ(get(false, "/").status, 200);
}

std::string protoName(const ::testing::TestParamInfo<Proto>& p) {
  return p.param == Proto::Http2 ? "Http2" : "Http1";
}

INSTANTIATE_TEST_SUITE_P(Http, Front, ::testing::Values(Proto::Http1, Proto::Http2), protoName);

} // namespace
} // namespace zuvo::test
