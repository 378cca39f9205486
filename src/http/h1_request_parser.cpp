/*
 * Beast calls these hooks as it parses, and they copy the request line and fields into head_ and
 * the body into the caller's buffer. Plain and chunked bodies share takeBody, so the caller sees
 * the same byte stream for both. A buffer must be set with bodyInto before body bytes can be
 * taken.
 */
#include "http/h1_request_parser.hpp"

#include <algorithm>
#include <cstring>

namespace zuvo::http {

void H1RequestParser::on_request_impl(beast::http::verb method, beast::string_view methodText,
                                      beast::string_view target, int version,
                                      boost::system::error_code&) {
  head_.method.assign(methodText.data(), methodText.size());
  head_.target.assign(target.data(), target.size());
  head_.version = version;
  head_.headRequest = method == beast::http::verb::head;
}

void H1RequestParser::on_field_impl(beast::http::field, beast::string_view name,
                                    beast::string_view value, boost::system::error_code&) {
  head_.header.add(std::string_view(name.data(), name.size()),
                   std::string(value.data(), value.size()));
}

std::size_t H1RequestParser::takeBody(beast::string_view body, boost::system::error_code& ec) {
  // With 60 of 100 bytes taken and 50 offered, 40 are stored and 10 are left for the next buffer.
  // With no buffer set, the room is 0 and any body byte gives need_buffer.
  const std::size_t room = into_.size() - taken_;
  const std::size_t n = std::min(room, body.size());
  // Bytes read straight into the buffer are in place already.
  if (n > 0 && body.data() != into_.data() + taken_)
    std::memcpy(into_.data() + taken_, body.data(), n);
  // Counts bytes already in place too, since bodySpace starts from here.
  taken_ += n;
  // Beast hands the rest over again once a new buffer is given.
  if (n < body.size())
    ec = beast::http::error::need_buffer;
  return n;
}

std::size_t H1RequestParser::on_body_impl(beast::string_view body, boost::system::error_code& ec) {
  return takeBody(body, ec);
}

std::size_t H1RequestParser::on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                                boost::system::error_code& ec) {
  return takeBody(body, ec);
}

} // namespace zuvo::http
