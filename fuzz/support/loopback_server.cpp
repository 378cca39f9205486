/*
 * Provides three parts that a target combines: a gauge wrapped around its handler, a throwaway
 * certificate, and a server that takes both the handler and the certificate's files. The gauge's
 * counters are atomic because handlers change them while the target polls them from outside.
 * Set-up errors end the process with exit code 2 through fatal.
 */
#include "support/loopback_server.hpp"

#include "base/owned.hpp"
#include "http/listener_impl.hpp"
#include "support/temp_folder.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace zuvo::fuzz {

// ---- HandlerGauge

// The handler's body reader, counting the time spent waiting in it.
class HandlerGauge::CountingBody final : public http::BodyReader {
public:
  CountingBody(http::BodyReader& inner, std::atomic<int>& waiting)
      : inner_(inner), waiting_(waiting) {}

  // Counts the whole inner call as waiting, even when bytes are at hand and it returns at once.
  Result<std::size_t> read(std::span<char> buf) override {
    ++waiting_;
    auto n = inner_.read(buf);
    --waiting_;
    return n;
  }

private:
  http::BodyReader& inner_;
  std::atomic<int>& waiting_;
};

// The returned handler keeps a pointer to this gauge, so the gauge must outlive the server that
// runs it.
http::Handler HandlerGauge::wrap(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, const http::Request& r) {
    ++running_;
    // Lowers the count on every way out, an exception included, and after the counted body is
    // gone, since locals are destroyed in reverse order.
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { --n; }
    } leave{running_};
    CountingBody body(r.body, waiting_);
    // The request arrives const, so a new one is put together around the counting body. A field
    // added to http::Request must be copied here as well.
    const http::Request counted{.method = r.method,
                                .target = r.target,
                                .path = r.path,
                                .rawPath = r.rawPath,
                                .rawQuery = r.rawQuery,
                                .header = r.header,
                                .body = body,
                                .remoteAddr = r.remoteAddr,
                                .protoMajor = r.protoMajor,
                                .tls = r.tls};
    next(w, counted);
  };
}

// Polls every 200 microseconds. A count of zero also holds before a request has reached its
// handler, so true does not prove that one ran.
bool waitUntilIdle(const HandlerGauge& gauge, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (gauge.running() > 0) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// ---- FuzzCert

namespace {

using Pkey = Owned<EVP_PKEY, EVP_PKEY_free>;
using Cert = Owned<X509, X509_free>;
using File = Owned<FILE, std::fclose>;

// Writes the certificate if one is given, otherwise the key, without a passphrase.
bool writePem(const std::filesystem::path& p, X509* cert, EVP_PKEY* key) {
  const File f{std::fopen(p.c_str(), "wb")};
  if (!f)
    return false;
  return cert ? PEM_write_X509(f.get(), cert) == 1
              : PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

[[noreturn]] void fatal(const std::string& what) {
  std::fprintf(stderr, "fuzz set-up: %s\n", what.c_str());
  std::exit(2);
}

} // namespace

FuzzCert::FuzzCert() : dir_(makeTempFolder("zuvo-fuzz-cert-")) {
  // ECDSA: a handshake per input must cost little next to the input itself.
  const Pkey key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")};
  const Cert cert{X509_new()};
  if (!key || !cert)
    fatal("no key");
  // X.509 versions count from zero, so 2 means version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject makes it self-signed; the name is copied, so the subject must be
  // complete by now.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  // Signing comes last because the signature covers the fields set above.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0 ||
      !writePem(dir_ / "cert.pem", cert.get(), nullptr) ||
      !writePem(dir_ / "key.pem", nullptr, key.get()))
    fatal("cannot write the certificate");
}

http::TlsFiles FuzzCert::files() const {
  return {(dir_ / "cert.pem").string(), (dir_ / "key.pem").string()};
}

// ---- LoopbackServer

LoopbackServer::LoopbackServer(http::Handler handler, http::ServerLimits limits,
                               std::optional<http::TlsFiles> tls) {
  namespace net = boost::asio;
  http::Listener listener;
  listener.impl = std::make_unique<http::Listener::Impl>();
  auto& acceptor = listener.impl->acceptor;
  // Port 0 lets the system pick a free port.
  const net::ip::tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), 0);
  boost::system::error_code ec;
  acceptor.open(ep.protocol(), ec);
  if (!ec)
    acceptor.bind(ep, ec);
  if (!ec)
    acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec)
    fatal("listen on 127.0.0.1: " + ec.message());
  // Read before the listener moves into the thread below. It is already listening, so clients can
  // connect before serve runs.
  port_ = listener.port();
  server_ = std::make_unique<http::Server>(std::move(handler), limits, std::move(tls));
  thread_ = std::thread([s = server_.get(), l = std::move(listener)]() mutable {
    if (auto served = s->serve(std::move(l)); !served)
      fatal(served.error().text);
  });
}

// The thread uses the server through a plain pointer, so it must be joined before server_ is
// destroyed.
LoopbackServer::~LoopbackServer() {
  server_->shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(3));
  thread_.join();
}

} // namespace zuvo::fuzz
