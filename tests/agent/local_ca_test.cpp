// The local CA as the real agent keeps it, checked with OpenSSL's own command-line verifier: the
// chain the app server sends, what the issuing key on disk can sign, that the root's key is on
// disk nowhere, and the move of a data folder from the agent before the issuing CA, with the root,
// its ".cer" and the profile the phone installed kept byte for byte.
#include "support/agent/agent_process.hpp"
#include "support/agent/local_ca_checks.hpp"
#include "support/curl_client.hpp"
#include "support/file_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <signal.h>
#include <sys/stat.h>

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;

const std::string kRetiredLine =
    "Retiré del disco la clave de la CA local; ahora los certificados los firma una CA emisora "
    "que solo vale para la red local. No hace falta hacer nada en el teléfono";

std::size_t countLines(const std::string& log, const std::string& text) {
  std::size_t n = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
    ++n;
  return n;
}

class AgentLocalCA : public ::testing::Test {
protected:
  void SetUp() override {
    world_.addProgram("certutil");
    world_.addProgram("xdg-open");
    fs::create_directories(scratch());
  }
  fs::path scratch() const { return world_.root() / "scratch"; }

  HttpReply setupGet(const AgentProcess& agent, const std::string& path) {
    HttpCall call;
    call.url = agent.setupURL(path);
    return fetch(call);
  }

  AgentWorld world_;
};

TEST_F(AgentLocalCA, NewCAServesAChainThatOpenSSLVerifiesAndSignsForTheLanOnly) {
  AgentProcess agent(world_);
  ASSERT_TRUE(agent.waitForBanner()) << agent.err();
  const fs::path data = world_.dataDir();
  EXPECT_FALSE(fs::exists(data / "zuvo-tolvareth-ca.key"));
  // A first start has no earlier CA to speak of.
  EXPECT_EQ(agent.err().find("CA local"), std::string::npos) << agent.err();

  expectServedChainVerifies(agent.appPort(), data, scratch());
  expectIssuingKeySignsForTheLanOnly(data, scratch());
  expectNoRootKeyIn(data);
  // The root carries the constraints too, for the verifiers that read them there.
  const ShellResult root = runShell("openssl x509 -noout -ext nameConstraints -in " +
                                    shellQuoted((data / "zuvo-tolvareth-ca.crt").string()));
  EXPECT_EQ(root.out, "X509v3 Name Constraints: critical\n"
                      "    Permitted:\n"
                      "      IP:10.0.0.0/255.0.0.0\n"
                      "      IP:172.16.0.0/255.240.0.0\n"
                      "      IP:192.168.0.0/255.255.0.0\n"
                      "      IP:127.0.0.0/255.0.0.0\n"
                      "      DNS:localhost\n");

  // libcurl with the root alone as its trust anchor, the way the phone trusts it.
  HttpCall call;
  call.url = agent.appURL("/");
  call.caPath = agent.caPath();
  const HttpReply reply = fetch(call);
  EXPECT_TRUE(reply.ok()) << reply.error;
  EXPECT_EQ(reply.status, 200);
}

// A data folder that the agent before the issuing CA made: the root and its key, and a server
// certificate the root signed. The phone trusts that root through the profile it installed.
TEST_F(AgentLocalCA, DataFolderWithTheRootKeyMovesToAnIssuingCAAndThePhoneNeedsNothing) {
  const fs::path data = world_.dataDir();
  plantDataFolderWithRootKey(data);
  const fs::path before = dataFolderWithRootKey();
  ::chmod(data.c_str(), 0755); // as that agent made it

  AgentProcess agent(world_);
  ASSERT_TRUE(agent.waitForBanner()) << agent.err();
  EXPECT_EQ(countLines(agent.err(), kRetiredLine), 1u) << agent.err();
  EXPECT_TRUE(std::regex_search(agent.err(),
                                std::regex("(^|\n)\\d\\d:\\d\\d:\\d\\d Retiré del disco la clave")))
      << agent.err();
  EXPECT_EQ(agent.err().find("instala otra vez"), std::string::npos) << agent.err();

  // The root, its ".cer", the CA download and the profile: the same bytes as before.
  EXPECT_EQ(slurp(data / "zuvo-tolvareth-ca.crt"), slurp(before / "zuvo-tolvareth-ca.crt"));
  EXPECT_EQ(slurp(data / "zuvo-tolvareth-ca.cer"), slurp(before / "zuvo-tolvareth-ca.cer"));
  EXPECT_TRUE(setupGet(agent, "/zuvo-tolvareth-ca.cer").body ==
              slurp(before / "zuvo-tolvareth-ca.cer"));
  EXPECT_TRUE(setupGet(agent, "/zuvo-tolvareth.mobileconfig").body ==
              slurp(before / "served.mobileconfig"));

  // The root's key is gone, and the server certificate is a new one under the issuing CA.
  EXPECT_FALSE(fs::exists(data / "zuvo-tolvareth-ca.key"));
  EXPECT_NE(slurp(data / "server-192-168-77-2.crt"), slurp(before / "server-192-168-77-2.crt"));
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  expectServedChainVerifies(agent.appPort(), data, scratch());
  expectIssuingKeySignsForTheLanOnly(data, scratch());
  expectNoRootKeyIn(data);

  // The next start has nothing left to do.
  const std::string issuing = slurp(data / "zuvo-tolvareth-issuing-ca.crt");
  const std::string server = slurp(data / "server-192-168-77-2.crt");
  agent.signal(SIGINT);
  ASSERT_EQ(agent.waitForExit(), 0);
  AgentProcess again(world_);
  ASSERT_TRUE(again.waitForBanner()) << again.err();
  EXPECT_EQ(again.err().find("CA local"), std::string::npos) << again.err();
  EXPECT_EQ(slurp(data / "zuvo-tolvareth-issuing-ca.crt"), issuing);
  EXPECT_EQ(slurp(data / "server-192-168-77-2.crt"), server);
  EXPECT_TRUE(setupGet(again, "/zuvo-tolvareth.mobileconfig").body ==
              slurp(before / "served.mobileconfig"));
}

} // namespace
} // namespace zuvo::test
