// What the local CA must hold to, checked on a running agent and its data folder with the real
// OpenSSL command-line tools (s_client for the chain the app server sends, verify, req and x509
// to make certificates with the issuing key found on disk, pkey to read the keys there). Shared by
// the Linux agent's tests and the Windows agent's tests under Wine.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zuvo::test {

struct ShellResult {
  int status = -1;
  std::string out; // standard output and error together
};
// Runs the command line with sh -c.
ShellResult runShell(const std::string& command);
// The text between single quotes for sh.
std::string shellQuoted(const std::string& s);

// Every certificate the server at 127.0.0.1:port sends in its handshake, as PEM, in order.
std::vector<std::string> servedChain(int port);

// The chain the app server sends is its server certificate followed by the data folder's
// issuing CA, and `openssl verify` takes it with the root certificate as the only anchor, for a
// TLS server at 127.0.0.1. `scratch` is a folder for the test's own files.
void expectServedChainVerifies(int appPort, const std::filesystem::path& dataDir,
                               const std::filesystem::path& scratch);
// Certificates for "www.example.com" and for 8.8.8.8, signed with the issuing key from the data
// folder, fail `openssl verify` for the name constraints, while one for a LAN address passes.
void expectIssuingKeySignsForTheLanOnly(const std::filesystem::path& dataDir,
                                        const std::filesystem::path& scratch);
// No file in the data folder holds a private key whose public key is the root's.
void expectNoRootKeyIn(const std::filesystem::path& dataDir);

// A data folder as the agent left it before the issuing CA: the root certificate with its key
// and its ".cer", and a server pair for 192.168.77.2 that the root signed, with
// "served.mobileconfig", the profile that agent served from it.
std::filesystem::path dataFolderWithRootKey();
// Copies it into `dataDir` (created), the keys with mode 0600 as that agent wrote them.
void plantDataFolderWithRootKey(const std::filesystem::path& dataDir);

} // namespace zuvo::test
