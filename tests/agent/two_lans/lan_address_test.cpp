// A PC with two adapters on 192.168.x.x: the first (think of a virtual machine's host-only
// network) has no route, the second reaches the router and carries the default route. The
// phone is most likely to reach the second, so that is the address of the banner, the QR and the
// links of the page on the PC, and it names the server certificate's files; the setup page
// offers the first as another way in, and a phone that comes in there is sent on to the app on
// the same address, which the certificate names too. Runs in the namespace that
// tests/support/netns-run.sh --two-lans makes.
#include "support/agent/agent_process.hpp"
#include "support/curl_client.hpp"
#include "support/file_text.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <signal.h>

namespace zuvo::test {
namespace {

constexpr char kRouted[] = "192.168.88.2";
constexpr char kUnrouted[] = "192.168.77.2";

// The IP addresses in the certificate's subject alternative name, dotted.
std::vector<std::string> certificateIPs(const std::filesystem::path& pem) {
  std::vector<std::string> out;
  FILE* f = std::fopen(pem.c_str(), "r");
  if (f == nullptr)
    return out;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (cert == nullptr)
    return out;
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    if (n->type != GEN_IPADD || ASN1_STRING_length(n->d.iPAddress) != 4)
      continue;
    const unsigned char* b = ASN1_STRING_get0_data(n->d.iPAddress);
    out.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) +
                  "." + std::to_string(b[3]));
  }
  GENERAL_NAMES_free(names);
  X509_free(cert);
  return out;
}

class TwoLans : public ::testing::Test {
protected:
  void SetUp() override {
    world_.addProgram("certutil");
    world_.addProgram("xdg-open");
    agent_.emplace(world_);
    ASSERT_TRUE(agent_->waitForBanner()) << agent_->err();
  }
  void TearDown() override {
    if (agent_) {
      agent_->signal(SIGINT);
      EXPECT_EQ(agent_->waitForExit(), 0);
    }
  }
  HttpReply get(const std::string& url) {
    HttpCall call;
    call.url = url;
    return fetch(call);
  }
  // The status reply over TLS to the address, checked against the local CA alone.
  HttpReply appStatus(const std::string& address) {
    HttpCall status;
    status.url = "https://" + address + ":" + std::to_string(agent_->appPort()) + "/api/status";
    status.caPath = agent_->caPath();
    status.headers = {"X-Zuvo-Token: " + agent_->token()};
    status.timeoutMs = 10000;
    return fetch(status);
  }
  // Stops the agent as Ctrl+C does and starts it again in the same world.
  void restart() {
    agent_->signal(SIGINT);
    ASSERT_EQ(agent_->waitForExit(), 0);
    agent_.emplace(world_);
    ASSERT_TRUE(agent_->waitForBanner()) << agent_->err();
  }

  AgentWorld world_;
  std::optional<AgentProcess> agent_;
};

TEST_F(TwoLans, TheRoutedAddressGoesEverywhereAndTheOtherIsOffered) {
  const std::string setupPort = std::to_string(agent_->setupPort());
  const std::string appPort = std::to_string(agent_->appPort());
  const std::string setupLink =
      "http://" + std::string(kRouted) + ":" + setupPort + "/iphone-setup";
  const std::string otherLink =
      "http://" + std::string(kUnrouted) + ":" + setupPort + "/iphone-setup";

  const auto lines = agent_->bannerLines();
  ASSERT_GE(lines.size(), 4u) << agent_->out();
  EXPECT_EQ(lines[2],
            "1) Primera vez en iPhone: http://" + std::string(kRouted) + ":" + setupPort + "/");
  EXPECT_EQ(lines[3], "2) Zuvo directo: https://" + std::string(kRouted) + ":" + appPort +
                          "/?token=" + agent_->token());

  // The page on the PC: the QR and the links name the routed address, the other one is listed.
  const HttpReply page = get(agent_->setupURL("/"));
  ASSERT_TRUE(page.ok()) << page.error;
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("ZuvoQR(document.getElementById(\"qr\"), \"" + setupLink + "\", 210)"),
            std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("<code>" + setupLink + "</code>"), std::string::npos);
  EXPECT_NE(page.body.find("href=\"https://" + std::string(kRouted) + ":" + appPort +
                           "/?token=" + agent_->token() + "\">Abrir Zuvo</a>"),
            std::string::npos);
  EXPECT_NE(page.body.find("<div class=\"other\"><p>Si el QR no abre esta página en tu teléfono, "
                           "prueba con una de estas direcciones:</p><a href=\"" +
                           otherLink + "\">" + otherLink + "</a></div>"),
            std::string::npos)
      << page.body;

  // The server certificate is named after the routed address, and a client that checks the
  // address against it connects there with the local CA as its only trust anchor.
  const auto data = world_.dataDir();
  EXPECT_FALSE(std::filesystem::exists(data / "server-192-168-77-2.crt"));
  EXPECT_EQ(appStatus(kRouted).status, 200);
}

// A phone that reaches the PC only on the other address gets the page with that address in the
// QR, the code and the app link, and the app answers there over TLS that checks the address.
TEST_F(TwoLans, APhoneOnTheOtherAddressIsSentToTheAppThere) {
  const std::string setupPort = std::to_string(agent_->setupPort());
  const std::string appPort = std::to_string(agent_->appPort());
  const std::string setupLink =
      "http://" + std::string(kUnrouted) + ":" + setupPort + "/iphone-setup";
  const std::string routedLink =
      "http://" + std::string(kRouted) + ":" + setupPort + "/iphone-setup";
  const std::string appLink =
      "https://" + std::string(kUnrouted) + ":" + appPort + "/?token=" + agent_->token();

  for (const char* path : {"/", "/iphone-setup"}) {
    SCOPED_TRACE(path);
    const HttpReply page = get("http://" + std::string(kUnrouted) + ":" + setupPort + path);
    ASSERT_TRUE(page.ok()) << page.error;
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("ZuvoQR(document.getElementById(\"qr\"), \"" + setupLink + "\", 210)"),
              std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("<code>" + setupLink + "</code>"), std::string::npos);
    EXPECT_NE(page.body.find("href=\"" + appLink + "\">Abrir Zuvo</a>"), std::string::npos);
    // The routed address is the one offered now; nothing under the QR leads back here.
    EXPECT_NE(page.body.find("<a href=\"" + routedLink + "\">" + routedLink + "</a></div>"),
              std::string::npos);
    EXPECT_EQ(page.body.find("<a href=\"" + setupLink + "\">"), std::string::npos);
    EXPECT_EQ(page.body.find(kRouted + std::string(":") + appPort), std::string::npos);
  }

  // The profile and the CA download do not depend on the address.
  for (const char* path : {"/zuvo-tolvareth.mobileconfig", "/zuvo-tolvareth-ca.cer"}) {
    SCOPED_TRACE(path);
    const HttpReply onPC = get(agent_->setupURL(path));
    const HttpReply onOther = get("http://" + std::string(kUnrouted) + ":" + setupPort + path);
    ASSERT_TRUE(onPC.ok() && onOther.ok()) << onPC.error << onOther.error;
    EXPECT_EQ(onOther.status, 200);
    EXPECT_EQ(onOther.body, onPC.body);
  }

  // The certificate names every usable address; the app answers on the other one.
  EXPECT_EQ(certificateIPs(world_.dataDir() / "server-192-168-88-2.crt"),
            (std::vector<std::string>{kRouted, "127.0.0.1", kUnrouted}));
  const HttpReply app = appStatus(kUnrouted);
  ASSERT_TRUE(app.ok()) << app.error;
  EXPECT_EQ(app.status, 200);
  HttpCall page;
  page.url = appLink;
  page.caPath = agent_->caPath();
  const HttpReply opened = fetch(page);
  ASSERT_TRUE(opened.ok()) << opened.error;
  EXPECT_EQ(opened.status, 200);
}

// A Host that is not one of the PC's addresses, whatever it holds, gets the page on the routed
// address, and nothing of it appears in the page.
TEST_F(TwoLans, AnyOtherHostGetsTheRoutedAddress) {
  const std::string setupPort = std::to_string(agent_->setupPort());
  const std::string setupLink =
      "http://" + std::string(kRouted) + ":" + setupPort + "/iphone-setup";
  for (const std::string& host :
       std::vector<std::string>{"192.168.77.3:" + setupPort, "zuvo.example", "127.0.0.1",
                                "192.168.77.2.evil.example", "192.168.77.2\"onload=\"x"}) {
    SCOPED_TRACE(host);
    HttpCall call;
    call.url = "http://" + std::string(kUnrouted) + ":" + setupPort + "/";
    call.headers = {"Host: " + host};
    const HttpReply page = fetch(call);
    ASSERT_TRUE(page.ok()) << page.error;
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<code>" + setupLink + "</code>"), std::string::npos);
    EXPECT_EQ(page.body.find(host), std::string::npos);
  }
}

// The certificate files are made once for a set of addresses: a restart with the same addresses
// keeps them byte for byte, and one after the PC gained an address makes a new pair that names
// it, at the same paths.
TEST_F(TwoLans, TheCertificateIsRenewedWhenTheAddressesChange) {
  const auto data = world_.dataDir();
  const auto crtPath = data / "server-192-168-88-2.crt";
  const auto keyPath = data / "server-192-168-88-2.key";
  const std::string crt = slurp(crtPath), key = slurp(keyPath);
  ASSERT_FALSE(crt.empty());

  restart();
  EXPECT_EQ(slurp(crtPath), crt);
  EXPECT_EQ(slurp(keyPath), key);

  // Another adapter comes up, without a route: it ranks after both 192.168 addresses.
  ASSERT_EQ(std::system("ip addr add 10.20.30.40/24 dev zuvo0"), 0);
  restart();
  EXPECT_NE(slurp(crtPath), crt);
  EXPECT_NE(slurp(keyPath), key);
  EXPECT_EQ(certificateIPs(crtPath),
            (std::vector<std::string>{kRouted, "127.0.0.1", kUnrouted, "10.20.30.40"}));
  for (const char* address : {kRouted, kUnrouted, "10.20.30.40"}) {
    const HttpReply app = appStatus(address);
    ASSERT_TRUE(app.ok()) << address << ": " << app.error;
    EXPECT_EQ(app.status, 200) << address;
  }
  const std::string renewed = slurp(crtPath);

  // And when it is gone again, the certificate follows.
  ASSERT_EQ(std::system("ip addr del 10.20.30.40/24 dev zuvo0"), 0);
  restart();
  EXPECT_NE(slurp(crtPath), renewed);
  EXPECT_EQ(certificateIPs(crtPath), (std::vector<std::string>{kRouted, "127.0.0.1", kUnrouted}));
}

} // namespace
} // namespace zuvo::test
