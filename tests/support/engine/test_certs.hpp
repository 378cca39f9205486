// A throwaway certificate authority and a server certificate for 127.0.0.1, ::1 and localhost,
// made with OpenSSL into a fresh temporary folder that is removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace zuvo::test {

class TestCerts {
public:
  TestCerts(); // fails the current test (ADD_FAILURE) when OpenSSL refuses
  ~TestCerts();
  TestCerts(const TestCerts&) = delete;
  TestCerts& operator=(const TestCerts&) = delete;

  std::string caPath() const { return (dir_ / "ca.pem").string(); }
  std::string certPath() const { return (dir_ / "server.pem").string(); }
  std::string keyPath() const { return (dir_ / "server.key").string(); }
  const std::filesystem::path& dir() const { return dir_; }

private:
  std::filesystem::path dir_;
};

// A fresh empty folder under the system's temporary folder.
std::filesystem::path makeTempDir(const std::string& prefix);

} // namespace zuvo::test
