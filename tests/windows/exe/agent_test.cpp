// The Windows agent, the cross-built .exe, run under Wine as a user runs it on a PC: the banner
// through a pipe, its files in the profile, the Windows programs it starts (stand-ins that record
// their command lines), the token gate and both HTTP versions, uploads in chunks that resume
// after the process was killed, files picked on the PC and downloaded in ranges, and Ctrl+C.
#include "base/hex.hpp"
#include "json/write.hpp"
#include "platform/platform.hpp"
#include "support/agent/app_client.hpp"
#include "support/file_text.hpp"
#include "windows/exe/wine_world.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <optional>
#include <random>
#include <signal.h>
#include <thread>

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;

std::string sha256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(hex::kLowerDigits[md[i] >> 4]);
    out.push_back(hex::kLowerDigits[md[i] & 15]);
  }
  return out;
}

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s)
    c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string jsonString(const std::string& s) {
  std::string quoted;
  json::appendString(quoted, s);
  return quoted;
}

std::string startBody(const std::string& id, const std::string& name, std::size_t size) {
  return R"({"id":")" + id + R"(","name":)" + jsonString(name) + R"(,"size":)" +
         std::to_string(size) + R"(,"type":"application/octet-stream","modified":1700000000000})";
}

// Waits up to a few seconds for a stand-in that is started and not waited for.
std::string commandLineSoon(const WineWorld& world, const std::string& program) {
  std::string line = world.commandLine(program);
  for (int i = 0; i < 200 && line.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    line = world.commandLine(program);
  }
  return line;
}

// A fresh prefix and the agent started in it; the parameter says whether the client speaks
// HTTP/2.
class WineAgent : public ::testing::TestWithParam<bool> {
protected:
  void startAgent() {
    agent_.emplace(world_.launch());
    // A cold Wine starts its services first.
    ASSERT_TRUE(agent_->waitForBanner(std::chrono::seconds(120))) << agent_->err();
    app_.emplace(*agent_, GetParam());
  }

  HttpReply post(const std::string& target, const std::string& body) {
    const HttpReply r = app_->post(target, body);
    EXPECT_TRUE(r.ok()) << target << ": " << r.error;
    EXPECT_EQ(r.protoMajor, GetParam() ? 2 : 1) << target;
    return r;
  }

  WineWorld world_;
  std::optional<AgentProcess> agent_;
  std::optional<AppClient> app_;
};

std::string protocolName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "h2" : "h1";
}

INSTANTIATE_TEST_SUITE_P(Protocols, WineAgent, ::testing::Bool(), protocolName);

TEST_P(WineAgent, BannerFilesTrustStepGateAndCtrlC) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const std::string token = agent_->token();
  ASSERT_EQ(token.size(), 36u) << agent_->out();
  // Byte for byte: UTF-8 letters and dash, LF line ends, the profile's Windows path.
  EXPECT_EQ(agent_->out(), "\n"
                           "Zuvo by Tolvareth \u2014 LAN Agent\n"
                           "1) Primera vez en iPhone: http://192.168.77.2:8765/\n"
                           "2) Zuvo directo: https://192.168.77.2:8443/?token=" +
                               token +
                               "\n"
                               "3) Recibidos: " +
                               world_.windowsRecvDir() +
                               "\n"
                               "Deja esta ventana abierta. Ctrl+C para cerrar.\n");

  const fs::path data = world_.dataDir();
  EXPECT_EQ(slurp(data / "state.json"), "{\n  \"token\": \"" + token + "\",\n  \"files\": null\n}");
  for (const char* name :
       {"zuvo-tolvareth-ca.crt", "zuvo-tolvareth-ca.cer", "zuvo-tolvareth-issuing-ca.crt",
        "zuvo-tolvareth-issuing-ca.key", "server-192-168-77-2.crt", "server-192-168-77-2.key"})
    EXPECT_GT(fs::file_size(data / name), 0u) << name;
  EXPECT_FALSE(fs::exists(data / "zuvo-tolvareth-ca.key"));
  EXPECT_TRUE(fs::is_directory(world_.recvDir() / ".partial"));

  EXPECT_EQ(world_.commandLine("certutil"),
            "certutil -user -addstore Root " + world_.windowsProfile() +
                "\\AppData\\Local\\Tolvareth\\Zuvo\\zuvo-tolvareth-ca.cer");
  EXPECT_EQ(commandLineSoon(world_, "rundll32"),
            "rundll32 url.dll,FileProtocolHandler http://127.0.0.1:8765/");

  // The gate: nothing without the token, the status with it, over the protocol ALPN chose.
  HttpCall bare = app_->callTo("GET", "/api/status");
  bare.headers.clear();
  EXPECT_EQ(app_->perform(bare).status, 401);
  const HttpReply status = app_->get("/api/status");
  ASSERT_TRUE(status.ok()) << status.error;
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.protoMajor, GetParam() ? 2 : 1);
  EXPECT_NE(status.body.find("\"ip\":\"192.168.77.2\""), std::string::npos) << status.body;

  // Ctrl+C as Wine delivers it to a console program: a clean stop, status 0.
  app_.reset();
  agent_->signal(SIGINT);
  EXPECT_EQ(agent_->waitForExit(), 0) << agent_->err();

  // The second start takes the same token.
  agent_.reset();
  ASSERT_NO_FATAL_FAILURE(startAgent());
  EXPECT_EQ(agent_->token(), token);
}

TEST_P(WineAgent, UploadsInChunksKeepTheirNamesAndBytes) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  struct Case {
    std::string id, name, received;
  };
  const std::vector<Case> cases = {
      {"accents", "café ñ 🎉.bin", "café ñ 🎉.bin"},
      {"device", "CON.txt", "_CON.txt"},
      {"devicebare", "aux", "_aux"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sent = randomBytes(2 * (1 << 20) + 777, 7);
    ASSERT_EQ(post("/api/upload/start", startBody(c.id, c.name, sent.size())).status, 200);
    for (std::size_t at = 0; at < sent.size(); at += 1 << 20)
      ASSERT_EQ(post("/api/upload/chunk?id=" + c.id + "&offset=" + std::to_string(at),
                     sent.substr(at, 1 << 20))
                    .status,
                200);
    const HttpReply done = post("/api/upload/finish", R"({"id":")" + c.id + R"("})");
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.body, R"({"name":)" + jsonString(c.received) + R"(,"ok":true,"path":)" +
                             jsonString(world_.windowsRecvDir() + "\\" + c.received) + "}\n");
    EXPECT_EQ(sha256(slurp(world_.recvDir() / platform::pathFromUtf8(c.received))), sha256(sent));
  }
  EXPECT_TRUE(fs::is_empty(world_.recvDir() / ".partial"));
}

TEST_P(WineAgent, UploadResumesAfterTheProcessWasKilled) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const std::string sent = randomBytes(3 * (1 << 20) + 12345, 11);
  constexpr std::size_t kPiece = 1 << 20;
  ASSERT_EQ(post("/api/upload/start", startBody("viaje01", "viaje.mov", sent.size())).status, 200);
  ASSERT_EQ(post("/api/upload/chunk?id=viaje01&offset=0", sent.substr(0, kPiece)).status, 200);

  // No goodbye: the process is killed, as when the PC loses power or the window is closed.
  app_.reset();
  agent_->signal(SIGKILL);
  ASSERT_TRUE(agent_->waitForExit().has_value());
  agent_.reset();
  ASSERT_NO_FATAL_FAILURE(startAgent());

  EXPECT_EQ(post("/api/upload/start", startBody("viaje01", "viaje.mov", sent.size())).body,
            "{\"offset\":1048576,\"ok\":true}\n");
  for (std::size_t at = kPiece; at < sent.size(); at += kPiece)
    ASSERT_EQ(
        post("/api/upload/chunk?id=viaje01&offset=" + std::to_string(at), sent.substr(at, kPiece))
            .status,
        200);
  ASSERT_EQ(post("/api/upload/finish", R"({"id":"viaje01"})").status, 200);
  EXPECT_EQ(sha256(slurp(world_.recvDir() / "viaje.mov")), sha256(sent));
}

TEST_P(WineAgent, PickedFilesDownloadInRangesAndConditionally) {
  // Two PC files, one with a name outside ASCII, as PowerShell prints the dialog's choice: UTF-8
  // under the console's code page, CR LF line ends.
  const fs::path pc = world_.profile() / "Documents" / "Menú del día";
  fs::create_directories(pc);
  const std::string clip = randomBytes(100000, 3);
  std::ofstream(pc / "café ñ.mov", std::ios::binary) << clip;
  std::ofstream(pc / "plain.txt", std::ios::binary) << "hola\n";
  const std::string folder = world_.windowsProfile() + "\\Documents\\Menú del día\\";
  world_.answer("powershell", folder + "café ñ.mov\r\n" + folder + "plain.txt\r\n");
  ASSERT_NO_FATAL_FAILURE(startAgent());

  const HttpReply picked = post("/api/pick", "");
  ASSERT_EQ(picked.status, 200) << picked.body;
  EXPECT_EQ(
      world_.commandLine("powershell"),
      "powershell.exe -NoProfile -STA -Command \"Add-Type -AssemblyName System.Windows.Forms; "
      "$d=New-Object System.Windows.Forms.OpenFileDialog; $d.Multiselect=$true; "
      "$d.Filter='Todos los archivos (*.*)|*.*'; if($d.ShowDialog() -eq 'OK'){ $d.FileNames | "
      "ForEach-Object { [Console]::Out.WriteLine($_) } }\"");
  const std::string body = picked.body;
  ASSERT_NE(body.find(R"("name":"café ñ.mov","size":100000)"), std::string::npos) << body;
  ASSERT_NE(body.find(R"("name":"plain.txt","size":5)"), std::string::npos) << body;
  const auto idAt = body.find(R"("id":")");
  ASSERT_NE(idAt, std::string::npos);
  const std::string id = body.substr(idAt + 6, 24);
  const std::string target = "/file/" + id;

  const HttpReply range = app_->get(target, {"Range: bytes=1000-1999"});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.header("Content-Range"), "bytes 1000-1999/100000");
  EXPECT_TRUE(range.body == clip.substr(1000, 1000));

  const HttpReply whole = app_->get(target);
  ASSERT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == clip);
  const std::string lastModified = whole.header("Last-Modified");
  ASSERT_FALSE(lastModified.empty());
  EXPECT_EQ(app_->get(target, {"If-Modified-Since: " + lastModified}).status, 304);
}

TEST_P(WineAgent, OpenReceivedShowsTheFolderInExplorer) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  EXPECT_EQ(post("/api/open-received", "").status, 200);
  EXPECT_EQ(commandLineSoon(world_, "explorer"),
            "explorer.exe \"" + world_.windowsRecvDir() + "\"");
}

} // namespace
} // namespace zuvo::test
