/*
 * Translates header fields between HTTP/2's form and the Header that handlers use. On the way in,
 * add() sorts and counts decoded fields, and takeHeader() then assembles them once. The caller
 * checks tooLarge() before relying on the result, since fields past the limit are missing. On the
 * way out, h2ResponseFields() filters a handler's header into owned strings.
 */
#include "http/h2_fields.hpp"

#include <array>

namespace zuvo::http {

namespace {

// What RFC 9113 adds to each field when it counts a field list's size.
constexpr std::size_t kFieldOverhead = 32;

constexpr std::array<std::string_view, 5> kConnectionSpecific = {
    "connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"};

// An empty result means the name is refused, which covers an empty name too.
std::string lowerToken(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (!isTokenChar(c))
      return {};
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

} // namespace

void H2RequestFields::add(std::string_view name, std::string_view value) {
  size_ += name.size() + value.size() + kFieldOverhead;
  // The field that crosses the limit is itself dropped; a sum equal to the limit still passes.
  // With a limit of 100, ":method: GET" (42) and ":path: /" (38) fit, and ":scheme: https" (44)
  // brings 124.
  if (size_ > limit_)
    tooLarge_ = true;
  if (tooLarge_)
    return;
  // Other pseudo-fields, such as ":scheme", count towards the size but are not kept.
  if (name == ":method")
    method_ = value;
  else if (name == ":path")
    path_ = value;
  else if (name == ":authority")
    authority_ = value;
  else if (name == "cookie")
    cookies_.emplace_back(value);
  else if (!name.starts_with(':'))
    header_.add(name, std::string(value));
}

// Empties the stored authority, fields and cookies, so it is meant to be called once; method and
// path stay readable.
Header H2RequestFields::takeHeader() {
  Header out;
  const bool hasAuthority = !authority_.empty();
  if (hasAuthority)
    out.add("Host", std::move(authority_));
  for (const auto& [name, value] : header_.fields())
    if (!hasAuthority || name != "host")
      out.add(name, value);
  if (!cookies_.empty()) {
    std::string joined;
    // "a=1" and "b=2" become "a=1; b=2", placed after the other fields.
    for (const auto& c : cookies_) {
      if (!joined.empty())
        joined += "; ";
      joined += c;
    }
    out.add("cookie", std::move(joined));
  }
  header_ = {};
  cookies_.clear();
  return out;
}

std::vector<std::pair<std::string, std::string>> h2ResponseFields(int status,
                                                                  const Header& header) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(header.fields().size() + 1);
  out.emplace_back(":status", std::to_string(status));
  for (const auto& [name, value] : header.fields()) {
    std::string lower = lowerToken(name);
    if (lower.empty())
      continue;
    // Compared after lowering, so "Connection" matches the lower-case list.
    bool specific = false;
    for (const auto s : kConnectionSpecific)
      specific = specific || lower == s;
    if (specific)
      continue;
    std::string v = value;
    for (char& c : v)
      if (c == '\r' || c == '\n' || c == '\0')
        c = ' ';
    out.emplace_back(std::move(lower), std::move(v));
  }
  return out;
}

} // namespace zuvo::http
