// The agent as a user starts it: folders, token and state file, the local CA and server
// certificate, the first free ports, the banner and log, and a clean stop.
#include "support/agent/agent_process.hpp"
#include "support/curl_client.hpp"
#include "support/file_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zuvo::test {
namespace {

unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Holds a TCP port on every local address, as another program would.
class PortHolder {
public:
  explicit PortHolder(int port) {
    fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
    int off = 0;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    a.sin6_addr = in6addr_any;
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool ok() const { return ok_; }

private:
  int fd_ = -1;
  bool ok_ = false;
};

class Spine : public ::testing::Test {
protected:
  void SetUp() override {
    world_.addProgram("certutil");
    world_.addProgram("xdg-open");
  }
  AgentWorld world_;
};

TEST_F(Spine, FirstStartMakesFoldersTokenCertificatesAndBanner) {
  AgentProcess agent(world_);
  ASSERT_TRUE(agent.waitForBanner()) << agent.err();

  const auto lines = agent.bannerLines();
  ASSERT_EQ(lines.size(), 6u) << agent.out();
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "Zuvo by Tolvareth \u2014 LAN Agent");
  EXPECT_EQ(lines[2], "1) Primera vez en iPhone: http://192.168.77.2:8765/");
  EXPECT_TRUE(std::regex_match(
      lines[3],
      std::regex("2\\) Zuvo directo: https://192\\.168\\.77\\.2:8443/\\?token=[0-9a-f]{36}")))
      << lines[3];
  EXPECT_EQ(lines[4], "3) Recibidos: " + world_.recvDir().string());
  EXPECT_EQ(lines[5], "Deja esta ventana abierta. Ctrl+C para cerrar.");

  // Folders, state file and the six certificate files with their modes; the root's key is not
  // among them, and the data folder is its owner's alone.
  EXPECT_TRUE(std::filesystem::is_directory(world_.recvDir() / ".partial"));
  const auto data = world_.dataDir();
  EXPECT_EQ(slurp(data / "state.json"),
            "{\n  \"token\": \"" + agent.token() + "\",\n  \"files\": null\n}");
  EXPECT_EQ(modeOf(data), 0700u);
  EXPECT_EQ(modeOf(data / "state.json"), 0600u);
  EXPECT_EQ(modeOf(data / "zuvo-tolvareth-ca.crt"), 0644u);
  EXPECT_EQ(modeOf(data / "zuvo-tolvareth-ca.cer"), 0644u);
  EXPECT_EQ(modeOf(data / "zuvo-tolvareth-issuing-ca.crt"), 0644u);
  EXPECT_EQ(modeOf(data / "zuvo-tolvareth-issuing-ca.key"), 0600u);
  EXPECT_EQ(modeOf(data / "server-192-168-77-2.crt"), 0644u);
  EXPECT_EQ(modeOf(data / "server-192-168-77-2.key"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(data / "zuvo-tolvareth-ca.key"));

  // The CA went to the trust store once, and the setup page to the browser.
  bool trusted = false;
  for (const auto& call : world_.calls("certutil"))
    for (const auto& arg : call)
      trusted |= arg.find("zuvo-tolvareth-ca.cer") != std::string::npos;
  EXPECT_TRUE(trusted);
  // The browser is started and not waited for, so its call may land a moment after the banner.
  auto opened = world_.calls("xdg-open");
  for (int i = 0; i < 100 && opened.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    opened = world_.calls("xdg-open");
  }
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], std::vector<std::string>{"http://127.0.0.1:8765/"});

  // The log lines carry the time of day. The serving tasks write them as they start, which may
  // be a moment after the banner.
  std::string err = agent.err();
  for (int i = 0; i < 100 && std::count(err.begin(), err.end(), '\n') < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    err = agent.err();
  }
  EXPECT_TRUE(std::regex_search(
      err,
      std::regex("(^|\n)\\d\\d:\\d\\d:\\d\\d Setup iPhone: http://192\\.168\\.77\\.2:8765/\n")))
      << err;
  EXPECT_TRUE(std::regex_search(
      err,
      std::regex("(^|\n)\\d\\d:\\d\\d:\\d\\d Zuvo LAN: https://192\\.168\\.77\\.2:8443/\\?token=" +
                 agent.token() + "\n")))
      << err;

  // The app server's chain verifies for 127.0.0.1 with only the local CA as trust anchor.
  HttpCall call;
  call.url = agent.appURL("/api/status");
  call.caPath = agent.caPath();
  call.headers = {"X-Zuvo-Token: " + agent.token()};
  const HttpReply reply = fetch(call);
  ASSERT_TRUE(reply.ok()) << reply.error;
  EXPECT_EQ(reply.status, 200);

  agent.signal(SIGINT);
  EXPECT_EQ(agent.waitForExit(), 0);
}

TEST_F(Spine, SecondStartKeepsTokenCAAndServerFiles) {
  std::string token, issuingKey, serverCrt;
  {
    AgentProcess first(world_);
    ASSERT_TRUE(first.waitForBanner()) << first.err();
    token = first.token();
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0);
  }
  const auto data = world_.dataDir();
  issuingKey = slurp(data / "zuvo-tolvareth-issuing-ca.key");
  serverCrt = slurp(data / "server-192-168-77-2.crt");
  std::filesystem::remove(data / "zuvo-tolvareth-ca.cer");

  AgentProcess second(world_);
  ASSERT_TRUE(second.waitForBanner()) << second.err();
  EXPECT_EQ(second.token(), token);
  EXPECT_EQ(slurp(data / "zuvo-tolvareth-issuing-ca.key"), issuingKey);
  EXPECT_EQ(slurp(data / "server-192-168-77-2.crt"), serverCrt);
  EXPECT_TRUE(std::filesystem::exists(data / "zuvo-tolvareth-ca.cer"));
  EXPECT_EQ(world_.calls("certutil").empty(), false);
}

TEST_F(Spine, DeletedIssuingKeyMakesANewCAAndANewServerPair) {
  {
    AgentProcess first(world_);
    ASSERT_TRUE(first.waitForBanner()) << first.err();
  }
  const auto data = world_.dataDir();
  const std::string oldCA = slurp(data / "zuvo-tolvareth-ca.crt");
  const std::string oldServer = slurp(data / "server-192-168-77-2.crt");
  std::filesystem::remove(data / "zuvo-tolvareth-issuing-ca.key");

  AgentProcess second(world_);
  ASSERT_TRUE(second.waitForBanner()) << second.err();
  EXPECT_NE(slurp(data / "zuvo-tolvareth-ca.crt"), oldCA);
  EXPECT_NE(slurp(data / "server-192-168-77-2.crt"), oldServer);
  HttpCall call; // the phone that trusts the new CA reaches the app server
  call.url = second.appURL("/");
  call.caPath = second.caPath();
  EXPECT_EQ(fetch(call).status, 200);
}

// An issuing CA key that is not the certificate's (the server key copied over it, say) could sign
// no new server certificate, and there is no root key to make another issuing CA with; the agent
// makes a new local CA instead, says so in one log line, and serves a chain that the new root
// verifies.
TEST_F(Spine, MismatchedIssuingKeyMakesANewCAWithOneLogLine) {
  {
    AgentProcess first(world_);
    ASSERT_TRUE(first.waitForBanner()) << first.err();
  }
  const auto data = world_.dataDir();
  const std::string oldCA = slurp(data / "zuvo-tolvareth-ca.crt");
  std::filesystem::copy_file(data / "server-192-168-77-2.key",
                             data / "zuvo-tolvareth-issuing-ca.key",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(data / "server-192-168-77-2.crt");
  std::filesystem::remove(data / "server-192-168-77-2.key");

  AgentProcess second(world_);
  ASSERT_TRUE(second.waitForBanner()) << second.err();
  EXPECT_NE(slurp(data / "zuvo-tolvareth-ca.crt"), oldCA);
  HttpCall call;
  call.url = second.appURL("/");
  call.caPath = second.caPath();
  EXPECT_EQ(fetch(call).status, 200);
  const std::string err = second.err();
  const std::regex line(R"re((^|\n)\d\d:\d\d:\d\d La CA local guardada ya no se puede usar; )re"
                        R"re(creé una nueva \(instala otra vez el perfil en el teléfono\)\n)re");
  EXPECT_EQ(
      std::distance(std::sregex_iterator(err.begin(), err.end(), line), std::sregex_iterator()), 1)
      << err;

  // The new pair is kept: the next start says nothing.
  second.signal(SIGINT);
  ASSERT_EQ(second.waitForExit(), 0);
  AgentProcess third(world_);
  ASSERT_TRUE(third.waitForBanner()) << third.err();
  EXPECT_EQ(third.err().find("CA local"), std::string::npos) << third.err();
}

TEST_F(Spine, BrokenStateFileGivesANewToken) {
  for (const std::string& text :
       {std::string("{\"token\":\"abc\","),
        std::string("{\"token\":\"abc\",\"files\":[{\"id\":\"x\",\"size\":\"3\"}]}"),
        std::string("{\"token\":\"\"}")}) {
    std::filesystem::create_directories(world_.dataDir());
    std::ofstream(world_.dataDir() / "state.json", std::ios::binary | std::ios::trunc) << text;
    AgentProcess agent(world_);
    ASSERT_TRUE(agent.waitForBanner()) << agent.err();
    EXPECT_EQ(agent.token().size(), 36u) << text;
    EXPECT_EQ(slurp(world_.dataDir() / "state.json"),
              "{\n  \"token\": \"" + agent.token() + "\",\n  \"files\": null\n}")
        << text;
  }
}

TEST_F(Spine, TakenSetupPortsMoveToTheThird) {
  PortHolder a(8765), b(8766);
  ASSERT_TRUE(a.ok() && b.ok());
  AgentProcess agent(world_);
  ASSERT_TRUE(agent.waitForBanner()) << agent.err();
  EXPECT_EQ(agent.setupPort(), 8767);
  HttpCall call;
  call.url = agent.setupURL("/");
  const HttpReply page = fetch(call);
  EXPECT_NE(page.body.find("http://192.168.77.2:8767/iphone-setup"), std::string::npos);
}

TEST_F(Spine, AllSetupPortsTakenEndsWithStatusOne) {
  std::vector<std::unique_ptr<PortHolder>> held;
  for (int p = 8765; p <= 8795; ++p)
    held.push_back(std::make_unique<PortHolder>(p));
  AgentProcess agent(world_);
  EXPECT_EQ(agent.waitForExit(), 1);
  EXPECT_EQ(agent.out(), "");
  EXPECT_TRUE(std::regex_match(
      agent.err(),
      std::regex("\\d\\d:\\d\\d:\\d\\d no encontré un puerto libre entre 8765 y 8795\n")))
      << agent.err();
}

TEST_F(Spine, NoLANAddressEndsWithTheMessageAndTouchesNothing) {
  AgentProcess agent(world_, {"unshare", "--net"});
  EXPECT_EQ(agent.waitForExit(), 1);
  EXPECT_EQ(agent.out(), "");
  EXPECT_TRUE(
      std::regex_match(agent.err(), std::regex("\\d\\d:\\d\\d:\\d\\d no encontré una IPv4 LAN; "
                                               "conecta la PC al Wi\u2011Fi o Ethernet\n")))
      << agent.err();
  EXPECT_FALSE(std::filesystem::exists(world_.dataDir() / "state.json"));
  EXPECT_FALSE(std::filesystem::exists(world_.dataDir() / "zuvo-tolvareth-ca.crt"));
}

TEST_F(Spine, SilentClientsAreCutAfterTheHeaderAndHandshakeLimits) {
  AgentProcess agent(world_);
  ASSERT_TRUE(agent.waitForBanner()) << agent.err();
  auto silentFor = [](int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      return -1.0;
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const auto start = std::chrono::steady_clock::now();
    char c;
    (void)::recv(fd, &c, 1, 0); // returns when the server closes
    ::close(fd);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double setupSeconds = 0, appSeconds = 0;
  std::thread t([&] { setupSeconds = silentFor(agent.setupPort()); });
  appSeconds = silentFor(agent.appPort());
  t.join();
  EXPECT_NEAR(setupSeconds, 10.0, 1.5);
  EXPECT_NEAR(appSeconds, 15.0, 1.5);
}

} // namespace
} // namespace zuvo::test
