// Reads one HTTP/1.0 or HTTP/1.1 request with Beast's parser, keeping what it finds in our own
// types. Beast's own message keeps each field name and value in at most 64 KiB and throws beyond
// that, yet the header limit bounds the whole block (1 MiB) and lets a single field be far longer
// (a cookie jar or a long query), so this parser never builds a Beast message.
#pragma once

#include "http/asio.hpp"
#include "http/header.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zuvo::http {

struct H1RequestHead {
  std::string method; // as sent
  std::string target; // as sent
  int version = 11;   // 10 or 11: the parser refuses other versions
  bool headRequest = false;
  Header header;
};

class H1RequestParser final : public beast::http::basic_parser<true> {
public:
  const H1RequestHead& head() const { return head_; }
  H1RequestHead& head() { return head_; }

  // The body's bytes go into `into`, up to its size; once it is full the parser stops with
  // beast::http::error::need_buffer. bodyBytes() tells how many it took since.
  void bodyInto(std::span<char> into) {
    into_ = into;
    taken_ = 0;
  }
  std::size_t bodyBytes() const { return taken_; }
  // Where the next body bytes belong in that buffer, for a caller that reads them from the
  // connection itself and then passes them to put() where they lie: saves their copy. Only while
  // the body has a declared length (no chunk framing in between) and nothing of it is buffered.
  std::span<char> bodySpace() const {
    const auto rest = content_length_remaining();
    if (!is_header_done() || is_done() || chunked() || !rest)
      return {};
    return into_.subspan(
        taken_, static_cast<std::size_t>(std::min<std::uint64_t>(*rest, into_.size() - taken_)));
  }

private:
  void on_request_impl(beast::http::verb method, beast::string_view methodText,
                       beast::string_view target, int version,
                       boost::system::error_code& ec) override;
  void on_response_impl(int, beast::string_view, int, boost::system::error_code&) override {}
  void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value,
                     boost::system::error_code& ec) override;
  void on_header_impl(boost::system::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&,
                         boost::system::error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, boost::system::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, beast::string_view,
                            boost::system::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                 boost::system::error_code& ec) override;
  void on_finish_impl(boost::system::error_code&) override {}

  std::size_t takeBody(beast::string_view body, boost::system::error_code& ec);

  H1RequestHead head_;
  std::span<char> into_;
  std::size_t taken_ = 0;
};

} // namespace zuvo::http
