// A small HTTPS server on 127.0.0.1 for the trust tests: it serves the certificate chain and key
// files the way the app server loads them (PEM text handed to OpenSSL from memory, every
// certificate after the first sent as the chain) and answers every request with "ok". Loopback
// only; bounded in connections and time.
#pragma once

#include "base/owned.hpp"
#include "unit/trust/test_files.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zuvo::testing {

class TlsServer {
public:
  TlsServer(const std::filesystem::path& certFile, const std::filesystem::path& keyFile) {
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    const std::string certPem = slurp(certFile), keyPem = slurp(keyFile);
    Owned<BIO, BIO_free_all> certIn{
        BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()))};
    Owned<BIO, BIO_free_all> keyIn{BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()))};
    Owned<X509, X509_free> cert{PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr)};
    Owned<EVP_PKEY, EVP_PKEY_free> key{
        PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr)};
    if (!ctx_ || !cert || !key || SSL_CTX_use_certificate(ctx_.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx_.get(), key.get()) != 1 ||
        SSL_CTX_check_private_key(ctx_.get()) != 1)
      return;
    while (X509* more = PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr)) {
      if (SSL_CTX_add0_chain_cert(ctx_.get(), more) != 1) {
        X509_free(more);
        return;
      }
    }
    ERR_clear_error(); // the end of the text reads as an error

    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TlsServer() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    if (fd_ >= 0)
      ::close(fd_);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // 0 when the files could not be loaded or the socket not opened.
  int port() const { return port_; }

private:
  void run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int served = 0; served < 16 && !stop_ && std::chrono::steady_clock::now() < deadline;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1)
        continue;
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0)
        continue;
      ++served;
      timeval limit{5, 0};
      ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      Owned<SSL, SSL_free> ssl{SSL_new(ctx_.get())};
      if (ssl && SSL_set_fd(ssl.get(), conn) == 1 && SSL_accept(ssl.get()) == 1) {
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
          const int n = SSL_read(ssl.get(), buf, sizeof buf);
          if (n <= 0)
            break;
          request.append(buf, static_cast<std::size_t>(n));
        }
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        SSL_write(ssl.get(), reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl.get());
      }
      ERR_clear_error();
      ::close(conn);
    }
  }

  Owned<SSL_CTX, SSL_CTX_free> ctx_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

} // namespace zuvo::testing
