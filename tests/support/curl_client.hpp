// A small libcurl client for end-to-end tests. One CurlClient keeps one easy handle, so calls in
// a row reuse its connection the way a browser would.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::test {

// The byte at each offset of the generated bodies that tests send and expect.
inline char patternByte(std::int64_t offset) {
  return static_cast<char>('a' + offset % 23);
}

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers; // "Name: value"; "Expect:" (empty) stops curl adding one
  std::optional<std::string> body;
  // A body of this many patternByte bytes, made as curl sends it (never held whole); with
  // chunkedUpload it goes without Content-Length, in chunks.
  std::optional<std::int64_t> generatedBody;
  bool chunkedUpload = false;
  bool http10 = false;
  bool http2 = false;      // HTTP/2 where TLS offers it (ALPN), as browsers do
  bool h2cUpgrade = false; // over plain HTTP, ask for HTTP/2 by "Upgrade: h2c" (curl --http2)
  bool keepBody = true;    // false: the body is counted and checked against patternByte
  bool checkPattern = false;
  std::string caPath; // for https
  long timeoutMs = 60000;
  long expect100TimeoutMs = 30000;
  // Called on each piece of the received body, on curl's thread; false aborts the transfer.
  std::function<bool(std::string_view)> onBody;
};

struct HttpReply {
  int curlCode = 0; // CURLE_OK is 0
  std::string error;
  long status = 0;
  std::vector<std::string> statusLines;                     // "HTTP/1.1 100 Continue" too
  std::vector<std::pair<std::string, std::string>> headers; // of the final response
  std::string body;
  std::int64_t bodyBytes = 0;
  bool patternOk = true;
  long newConnections = 0; // connections this call opened
  int protoMajor = 0;      // the HTTP version the response came in: 1 or 2

  bool ok() const { return curlCode == 0; }
  std::string header(std::string_view name) const; // "" when absent
  bool hasHeader(std::string_view name) const;
};

class CurlClient {
public:
  CurlClient();
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  HttpReply perform(const HttpCall& call);

private:
  void* handle_;
};

HttpReply fetch(const HttpCall& call);

} // namespace zuvo::test
