/*
 * Lets a handler run against memory instead of a socket. serve passes it a Recorder and then calls
 * finish, so a handler that sent nothing still ends with status 200. write and flush go through
 * writeHeader first, which copies the live header into sent once; header changes after that stay
 * out of sent.
 */
#include "support/engine/recorder.hpp"

#include "http/percent.hpp"

#include <algorithm>
#include <cstring>

namespace zuvo::test {

void Recorder::writeHeader(int code) {
  if (status != 0)
    return;
  status = code;
  sent = live_;
}

Result<void> Recorder::write(std::string_view bytes) {
  writeHeader(200);
  // With failAfter at 10, 8 bytes held and 5 arriving, 2 are kept and the call fails without
  // counting in writes.
  if (failAfter && body.size() + bytes.size() > *failAfter) {
    // The min stops the subtraction from wrapping when body already holds more than the limit.
    body.append(bytes.substr(0, *failAfter - std::min(*failAfter, body.size())));
    return fail("client went away");
  }
  if (!bytes.empty()) {
    ++writes;
    largestWrite = std::max(largestWrite, bytes.size());
  }
  body.append(bytes);
  return {};
}

Result<void> Recorder::flush() {
  writeHeader(200);
  ++flushes;
  return {};
}

Result<std::size_t> StringBody::read(std::span<char> buf) {
  // At the end of the data n is 0, as it is for an empty buffer.
  const std::size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

TestRequest::TestRequest(std::string method, std::string_view target,
                         std::vector<http::Header::Field> fields, std::string bodyBytes)
    : body(std::move(bodyBytes)), request{.method = std::move(method),
                                          .target = std::string(target),
                                          .path = {},
                                          .rawPath = {},
                                          .rawQuery = {},
                                          .header = {},
                                          .body = body,
                                          .remoteAddr = "127.0.0.1:40000",
                                          .protoMajor = 1,
                                          .tls = false} {
  const std::size_t q = target.find('?');
  request.rawPath = std::string(target.substr(0, q));
  if (q != std::string_view::npos)
    request.rawQuery = std::string(target.substr(q + 1));
  // A path that does not decode is kept in its raw form.
  request.path = http::percentDecode(request.rawPath).value_or(request.rawPath);
  for (auto& [name, value] : fields)
    request.header.add(name, std::move(value));
}

Recorder serve(const http::Handler& h, const http::Request& r) {
  Recorder rec;
  h(rec, r);
  rec.finish();
  return rec;
}

} // namespace zuvo::test
