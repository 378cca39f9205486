// The local CA of the Windows agent, the cross-built .exe, under Wine: the same files as on any
// system, the chain its app server sends checked with OpenSSL's verifier, the key files' access
// lists read back from the system by a Windows program in the same prefix, and the move from a
// data folder that the agent before the issuing CA made, whose root key is overwritten and removed
// through the Windows side of the platform layer.
#include "support/agent/agent_process.hpp"
#include "support/agent/local_ca_checks.hpp"
#include "support/file_text.hpp"
#include "windows/exe/wine_world.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;

// "owner-only ..." or "open ..." for each of the data folder's files, in order.
std::vector<std::string> accessLists(const WineWorld& world,
                                     const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  for (const auto& name : names)
    paths.push_back(world.windowsDataDir() + "\\" + name);
  std::istringstream out(world.runProgram(showDaclBinary(), paths));
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);)
    lines.push_back(line);
  return lines;
}

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.starts_with(prefix);
}

class WineLocalCA : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zuvo-wine-ca-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    scratch_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }
  const fs::path& scratch() const { return scratch_; }

  void startAgent() {
    agent_.emplace(world_.launch());
    // A cold Wine starts its services first.
    ASSERT_TRUE(agent_->waitForBanner(std::chrono::seconds(120))) << agent_->err();
  }

  // The key files are the owner's alone; a certificate, which anyone may read, is not.
  void expectKeyFilesOwnerOnly() {
    const auto lists =
        accessLists(world_, {"zuvo-tolvareth-issuing-ca.key", "server-192-168-77-2.key",
                             "zuvo-tolvareth-issuing-ca.crt"});
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_TRUE(startsWith(lists[0], "owner-only ")) << lists[0];
    EXPECT_TRUE(startsWith(lists[1], "owner-only ")) << lists[1];
    EXPECT_TRUE(startsWith(lists[2], "open ")) << lists[2];
  }

  fs::path scratch_;
  WineWorld world_;
  std::optional<AgentProcess> agent_;
};

TEST_F(WineLocalCA, NewCAFilesChainAndAccessLists) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const fs::path data = world_.dataDir();
  for (const char* name : {"zuvo-tolvareth-ca.crt", "zuvo-tolvareth-ca.cer",
                           "zuvo-tolvareth-issuing-ca.crt", "zuvo-tolvareth-issuing-ca.key"})
    EXPECT_GT(fs::file_size(data / name), 0u) << name;
  EXPECT_FALSE(fs::exists(data / "zuvo-tolvareth-ca.key"));
  expectServedChainVerifies(agent_->appPort(), data, scratch());
  expectIssuingKeySignsForTheLanOnly(data, scratch());
  expectNoRootKeyIn(data);
  expectKeyFilesOwnerOnly();
}

TEST_F(WineLocalCA, DataFolderWithTheRootKeyMovesToAnIssuingCA) {
  const fs::path data = world_.dataDir();
  plantDataFolderWithRootKey(data);
  const fs::path before = dataFolderWithRootKey();
  ASSERT_NO_FATAL_FAILURE(startAgent());

  EXPECT_NE(agent_->err().find(
                " Retiré del disco la clave de la CA local; ahora los certificados los firma una "
                "CA emisora que solo vale para la red local. No hace falta hacer nada en el "
                "teléfono\n"),
            std::string::npos)
      << agent_->err();
  EXPECT_FALSE(fs::exists(data / "zuvo-tolvareth-ca.key"));
  EXPECT_EQ(slurp(data / "zuvo-tolvareth-ca.crt"), slurp(before / "zuvo-tolvareth-ca.crt"));
  EXPECT_EQ(slurp(data / "zuvo-tolvareth-ca.cer"), slurp(before / "zuvo-tolvareth-ca.cer"));
  EXPECT_NE(slurp(data / "server-192-168-77-2.crt"), slurp(before / "server-192-168-77-2.crt"));
  expectServedChainVerifies(agent_->appPort(), data, scratch());
  expectNoRootKeyIn(data);
  expectKeyFilesOwnerOnly();

  // The profile the phone installed is what the setup server still hands out.
  const ShellResult profile =
      runShell("curl -s --noproxy '*' http://127.0.0.1:" + std::to_string(agent_->setupPort()) +
               "/zuvo-tolvareth.mobileconfig");
  EXPECT_TRUE(profile.out == slurp(before / "served.mobileconfig"));
}

} // namespace
} // namespace zuvo::test
