// In-memory stand-ins for the engine, so handlers can be tested without sockets: a ResponseWriter
// that records what the handler sent, a BodyReader over a string, and requests built from a
// method and a target.
#pragma once

#include "http/handler.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::test {

class Recorder final : public http::ResponseWriter {
public:
  http::Header& header() override { return live_; }
  void writeHeader(int status) override;
  Result<void> write(std::string_view bytes) override;
  Result<void> flush() override;

  // Sends 200 when the handler sent nothing, as the engine does when a handler returns.
  void finish() { writeHeader(200); }

  int status = 0;         // 0 until the status is sent
  http::Header sent;      // the header as it was when the status was sent
  std::string body;       // every byte the handler wrote, HEAD or not
  std::size_t writes = 0; // calls to write that carried bytes
  std::size_t largestWrite = 0;
  std::size_t flushes = 0;
  // When set, writes fail once this many body bytes have been taken, as when a client leaves.
  std::optional<std::size_t> failAfter;

private:
  http::Header live_;
};

class StringBody final : public http::BodyReader {
public:
  explicit StringBody(std::string data = {}) : data_(std::move(data)) {}
  Result<std::size_t> read(std::span<char> buf) override;

private:
  std::string data_;
  std::size_t pos_ = 0;
};

// A request that owns its body. Neither copied nor moved, because `request.body` refers to
// `body`; make one with makeRequest, which returns it in place.
struct TestRequest {
  TestRequest(std::string method, std::string_view target, std::vector<http::Header::Field> fields,
              std::string bodyBytes);
  TestRequest(const TestRequest&) = delete;
  TestRequest& operator=(const TestRequest&) = delete;

  StringBody body;
  http::Request request;
};

// Splits the target into path and query and percent-decodes the path, as the engine does.
inline TestRequest makeRequest(std::string method, std::string_view target,
                               std::vector<http::Header::Field> fields = {},
                               std::string body = {}) {
  return TestRequest(std::move(method), target, std::move(fields), std::move(body));
}

// Runs the handler on the request and returns what it sent.
Recorder serve(const http::Handler& h, const http::Request& r);
inline Recorder serve(const http::Handler& h, const TestRequest& r) {
  return serve(h, r.request);
}

} // namespace zuvo::test
