/*
 * Checks the agent's certificates from outside, with the openssl command line, and judges by exit
 * status and printed text. The checks build their commands from quoted paths and run them through
 * runShell. Certificates and keys made or fetched along the way go into the scratch folder; only
 * plantDataFolderWithRootKey writes to the data folder itself, to set up one that already holds a
 * root key.
 */
#include "support/agent/local_ca_checks.hpp"

#include "support/file_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/wait.h>

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;

std::string openssl(const std::string& args) {
  return "openssl " + args;
}

std::string q(const fs::path& p) {
  return shellQuoted(p.string());
}

// Signs a certificate for the subject alternative name with the issuing CA from the data folder,
// as anyone who copied its two files could, and says what `openssl verify` makes of it.
ShellResult verifyForged(const fs::path& dataDir, const fs::path& scratch, const std::string& name,
                         const std::string& san) {
  const fs::path key = scratch / (name + ".key"), csr = scratch / (name + ".csr"),
                 crt = scratch / (name + ".crt");
  // The && keeps the signing from running without a request. -nodes leaves the new key
  // unencrypted, so nothing asks for a passphrase, and -copy_extensions carries the alternative
  // name from the request into the certificate; without it there would be no such name to judge.
  const ShellResult made = runShell(
      openssl("req -new -newkey rsa:2048 -nodes -keyout " + q(key) + " -subj " +
              shellQuoted("/CN=" + name) + " -addext " + shellQuoted("subjectAltName=" + san) +
              " -out " + q(csr)) +
      " && " +
      openssl("x509 -req -in " + q(csr) + " -CA " + q(dataDir / "zuvo-tolvareth-issuing-ca.crt") +
              " -CAkey " + q(dataDir / "zuvo-tolvareth-issuing-ca.key") +
              " -copy_extensions copy -days 30 -out " + q(crt)));
  // Signing has to work for forbidden names too: the refusal is expected from the verification
  // below, not from here.
  EXPECT_EQ(made.status, 0) << made.out;
  return runShell(openssl("verify -CAfile " + q(dataDir / "zuvo-tolvareth-ca.crt") +
                          " -untrusted " + q(dataDir / "zuvo-tolvareth-issuing-ca.crt") + " " +
                          q(crt)));
}

} // namespace

ShellResult runShell(const std::string& command) {
  ShellResult r;
  // The empty input matters for s_client, which would otherwise keep the connection open and wait
  // for something to send.
  FILE* p = ::popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (p == nullptr)
    return r;
  char buf[4096];
  // Reads to the end before pclose; closing the pipe earlier would cut the output short and could
  // end the command with SIGPIPE.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    r.out.append(buf, n);
  const int st = ::pclose(p);
  // -1 marks a command that did not exit by itself, such as one killed by a signal; real exit
  // codes are 0 to 255.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Within single quotes the shell treats only the quote itself as special, so each one closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> servedChain(int port) {
  const ShellResult r = runShell(openssl("s_client -connect 127.0.0.1:" + std::to_string(port) +
                                         " -servername localhost -showcerts"));
  std::vector<std::string> out;
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----",
                             kEnd = "-----END CERTIFICATE-----";
  for (auto at = r.out.find(kBegin); at != std::string::npos; at = r.out.find(kBegin, at + 1)) {
    const auto end = r.out.find(kEnd, at);
    if (end == std::string::npos)
      break;
    // The closing newline makes the block match a PEM file byte for byte, which the comparisons
    // with the CA files rely on.
    out.push_back(r.out.substr(at, end + kEnd.size() - at) + "\n");
  }
  return out;
}

void expectServedChainVerifies(int appPort, const fs::path& dataDir, const fs::path& scratch) {
  const auto chain = servedChain(appPort);
  // Has to be an ASSERT, because the lines below index both entries.
  ASSERT_EQ(chain.size(), 2u) << "the server certificate and the issuing CA";
  EXPECT_EQ(chain[1], slurp(dataDir / "zuvo-tolvareth-issuing-ca.crt"));
  EXPECT_NE(chain[1], slurp(dataDir / "zuvo-tolvareth-ca.crt")) << "the root stays out";
  const fs::path leaf = scratch / "served-leaf.pem", issuing = scratch / "served-issuing.pem";
  // The unnamed stream is closed at the end of the statement, so the file is complete before
  // openssl reads it.
  std::ofstream(leaf, std::ios::binary) << chain[0];
  std::ofstream(issuing, std::ios::binary) << chain[1];
  const ShellResult verified = runShell(
      openssl("verify -purpose sslserver -verify_ip 127.0.0.1 -CAfile " +
              q(dataDir / "zuvo-tolvareth-ca.crt") + " -untrusted " + q(issuing) + " " + q(leaf)));
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_EQ(verified.out, leaf.string() + ": OK\n");
  // Without the issuing CA the server certificate leads nowhere: the root alone signed nothing.
  EXPECT_NE(
      runShell(openssl("verify -CAfile " + q(dataDir / "zuvo-tolvareth-ca.crt") + " " + q(leaf)))
          .status,
      0);
}

void expectIssuingKeySignsForTheLanOnly(const fs::path& dataDir, const fs::path& scratch) {
  const ShellResult lan = verifyForged(dataDir, scratch, "lan", "IP:192.168.77.9");
  EXPECT_EQ(lan.status, 0) << lan.out;
  for (const auto& [name, san] :
       {std::pair<std::string, std::string>{"www.example.com", "DNS:www.example.com"},
        {"8.8.8.8", "IP:8.8.8.8"}}) {
    const ShellResult r = verifyForged(dataDir, scratch, name, san);
    EXPECT_NE(r.status, 0) << name << ": " << r.out;
    // The status alone could also mean a missing file or a broken chain. The text ties the failure
    // to the name limits, and depth 0 is the forged certificate itself.
    EXPECT_NE(r.out.find("error 47 at 0 depth lookup: permitted subtree violation"),
              std::string::npos)
        << name << ": " << r.out;
  }
}

// A private key belongs to the root if its public half equals the one in the root's certificate,
// so the files are compared by that and not by their names.
void expectNoRootKeyIn(const fs::path& dataDir) {
  const ShellResult root =
      runShell(openssl("x509 -noout -pubkey -in " + q(dataDir / "zuvo-tolvareth-ca.crt")));
  ASSERT_EQ(root.status, 0) << root.out;
  ASSERT_TRUE(root.out.starts_with("-----BEGIN PUBLIC KEY-----")) << root.out;
  int keys = 0;
  for (const auto& entry : fs::directory_iterator(dataDir)) {
    // pkey reads the first private key in the file, whatever its form; files without one fail.
    const ShellResult pub = runShell(openssl("pkey -pubout -in " + q(entry.path())));
    if (pub.status != 0)
      continue;
    ++keys;
    EXPECT_NE(pub.out, root.out) << entry.path() << " holds the root's key";
  }
  // Keeps the test from passing on nothing, as it would if the folder were empty or openssl failed
  // on every file.
  EXPECT_GE(keys, 2) << "the issuing CA's key and the server's were read";
}

fs::path dataFolderWithRootKey() {
  return ZUVO_FIXTURES "/data-folder-with-root-key";
}

void plantDataFolderWithRootKey(const fs::path& dataDir) {
  fs::create_directories(dataDir);
  for (const char* name :
       {"zuvo-tolvareth-ca.crt", "zuvo-tolvareth-ca.cer", "zuvo-tolvareth-ca.key",
        "server-192-168-77-2.crt", "server-192-168-77-2.key"}) {
    fs::copy_file(dataFolderWithRootKey() / name, dataDir / name,
                  fs::copy_options::overwrite_existing);
    const bool key = std::string_view(name).ends_with(".key");
    // Set after the copy, because copy_file also takes over the permissions of the source: 0600
    // for keys, 0644 for the rest.
    fs::permissions(dataDir / name, key ? fs::perms::owner_read | fs::perms::owner_write
                                        : fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
  }
}

} // namespace zuvo::test
