// A PC with two adapters on 192.168.x.x: the first (think of a virtual machine's host-only
// network) has no route, the second reaches the router and carries the default route. The
// phone can only reach the second, so that is the address of the banner, the QR, the links and
// the server certificate; the setup page offers the first as another way in. Runs in the
// namespace that tests/support/netns-run.sh --two-lans makes.
#include "support/agent_process.hpp"
#include "support/curl_client.hpp"
#include "support/file_text.hpp"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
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

  AgentWorld world_;
  std::optional<AgentProcess> agent_;
};

TEST_F(TwoLans, TheRoutedAddressGoesEverywhereAndTheOtherIsOffered) {
  const std::string setupPort = std::to_string(agent_->setupPort());
  const std::string appPort = std::to_string(agent_->appPort());
  const std::string setupLink = "http://" + std::string(kRouted) + ":" + setupPort + "/iphone-setup";
  const std::string otherLink =
      "http://" + std::string(kUnrouted) + ":" + setupPort + "/iphone-setup";

  const auto lines = agent_->bannerLines();
  ASSERT_GE(lines.size(), 4u) << agent_->out();
  EXPECT_EQ(lines[2], "1) Primera vez en iPhone: http://" + std::string(kRouted) + ":" +
                          setupPort + "/");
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

  // The offered link leads to the setup page, as a phone on that network would find it.
  const HttpReply other = get(otherLink);
  ASSERT_TRUE(other.ok()) << other.error;
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, page.body);

  // The server certificate is made for the routed address, and a client that checks the
  // address against it connects there with the local CA as its only trust anchor.
  const auto data = world_.dataDir();
  EXPECT_EQ(certificateIPs(data / "server-192-168-88-2.crt"),
            (std::vector<std::string>{kRouted, "127.0.0.1"}));
  EXPECT_FALSE(std::filesystem::exists(data / "server-192-168-77-2.crt"));
  HttpCall status;
  status.url = "https://" + std::string(kRouted) + ":" + appPort + "/api/status";
  status.caPath = agent_->caPath();
  status.headers = {"X-Zuvo-Token: " + agent_->token()};
  const HttpReply reply = fetch(status);
  ASSERT_TRUE(reply.ok()) << reply.error;
  EXPECT_EQ(reply.status, 200);
}

} // namespace
} // namespace zuvo::test
