// A bare client connection for what curl will not do: send half a request, stay silent, send
// malformed bytes. Every wait is bounded.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace zuvo::test {

class RawConnection {
public:
  // Connects to 127.0.0.1 (or ::1) at the port; with a CA path, does a TLS handshake first,
  // offering the ALPN protocol when one is given ("h2").
  explicit RawConnection(int port, const std::string& caPath = "", bool ipv6 = false,
                         const std::string& alpn = "");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const;
  bool send(std::string_view bytes);
  // Reads until the text has arrived; false when the server closed or the time ran out first.
  bool readUntil(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads until the server closes the connection; false when the time ran out first.
  bool readUntilClosed(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads once, whatever arrives; false when the server closed or the time ran out first.
  bool readSome(std::chrono::milliseconds limit);
  bool closed() const;
  // Everything received so far.
  const std::string& received() const;
  // How many reads brought bytes. Over TLS each read takes one record, so this counts the
  // server's application-data records.
  int readsWithData() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace zuvo::test
