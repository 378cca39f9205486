// The header fields of HTTP/2 messages: how a request's decoded fields become what a handler
// sees, and how a handler's response header goes on the wire.
#pragma once

#include "http/header.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvo::http {

// A request's fields as the decoder hands them over, one at a time. nghttp2 has already checked
// them (pseudo-fields present, once and first; names in lower case; no connection-specific
// fields), so this only sorts them and keeps count of their size.
class H2RequestFields {
public:
  explicit H2RequestFields(std::size_t limit) : limit_(limit) {}

  void add(std::string_view name, std::string_view value);

  // Whether the fields add up to more than the limit, counted as SETTINGS_MAX_HEADER_LIST_SIZE
  // counts them: name, value and 32 bytes for each field. Once over, fields are no longer kept.
  bool tooLarge() const { return tooLarge_; }

  const std::string& method() const { return method_; }
  const std::string& path() const { return path_; }
  // The header a handler sees: ":authority" as "Host" (ahead of any "host" field, which it
  // replaces), and the cookie fields, which HTTP/2 may split, joined with "; " into one.
  Header takeHeader();

private:
  std::size_t limit_;
  std::size_t size_ = 0;
  bool tooLarge_ = false;
  std::string method_, path_, authority_;
  std::vector<std::string> cookies_;
  Header header_;
};

// The response's field list for the encoder: ":status" first, then the handler's fields with
// their names in lower case. Fields that belong to one HTTP/1.1 connection (Connection,
// Keep-Alive, Transfer-Encoding, Upgrade, Proxy-Connection) are dropped, as are names that are
// not tokens; CR, LF and NUL in values become spaces.
std::vector<std::pair<std::string, std::string>> h2ResponseFields(int status, const Header& header);

} // namespace zuvo::http
