// A bare client connection to 127.0.0.1 for the targets that send their inputs through real
// sockets: plain TCP, or TLS offering one ALPN protocol. It checks no certificate. Every wait is
// bounded.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace zuvo::fuzz {

class Client {
public:
  // Connects (and shakes hands, when alpn is given with tls); connected() says whether it did.
  Client(int port, bool tls, const std::string& alpn = "");
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const;
  // The protocol the server chose by ALPN ("" without one).
  std::string alpn() const;
  bool send(std::string_view bytes);
  // Ends the sending side: the server reads the end of the stream.
  void finishSending();
  // Reads what arrives within the limit and appends it to out; false once the server has
  // closed (or the connection failed), true when the time ran out or bytes came.
  bool readSome(std::string& out, std::chrono::milliseconds limit);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace zuvo::fuzz
