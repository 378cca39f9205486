// What the agent reads out of a request's target: the path (percent-decoded, then cleaned as
// the router compares it), the query's pairs and the values the handlers take from it, and the
// chunk offset.
//
// Input: the request target as a client sends it ("/api/upload/chunk?id=a&offset=0").
#include "http/path.hpp"
#include "http/percent.hpp"
#include "http/query.hpp"
#include "http/request_target.hpp"
#include "support/fuzz_target.hpp"
#include "uploads/offset.hpp"

#include <charconv>
#include <limits>
#include <string>

namespace {

using namespace zuvo;

// A clean path has no empty, "." or ".." element.
bool cleanElements(std::string_view p) {
  std::size_t i = 1;
  while (i < p.size()) {
    const std::size_t end = std::min(p.find('/', i), p.size());
    const std::string_view e = p.substr(i, end - i);
    if (e.empty() && end != p.size())
      return false;
    if (e == "." || e == "..")
      return false;
    i = end + 1;
  }
  return true;
}

void checkPath(std::string_view path) {
  const std::string clean = http::cleanPath(path);
  FUZZ_CHECK(clean.starts_with('/'));
  FUZZ_CHECK(cleanElements(clean));
  FUZZ_CHECK(http::cleanPath(clean) == clean);
  FUZZ_CHECK(clean == "/" || clean.ends_with('/') == path.ends_with('/'));
  FUZZ_CHECK(http::lexicalClean(http::lexicalClean(path)) == http::lexicalClean(path));

  // Escaping for a URL reference is undone by decoding.
  const auto segment = http::percentDecode(http::escapePathSegment(path));
  FUZZ_CHECK(segment && *segment == path);
  const std::string escaped = http::escapePath(path);
  const auto back = http::percentDecode(escaped);
  FUZZ_CHECK(back && (*back == path || *back == "./" + std::string(path)));
}

// The offset as the phone's page expects it read, written out a second way: the digits are read
// from the left, so a run of digits too long for 64 bits is out of range (the
// nearest end of the range) even when a bad character follows; otherwise anything but digits
// after an optional sign gives 0.
std::int64_t referenceOffset(std::string_view s) {
  const bool negative = s.starts_with('-');
  if (s.starts_with('-') || s.starts_with('+'))
    s.remove_prefix(1);
  const std::size_t digits = std::min(s.find_first_not_of("0123456789"), s.size());
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + digits, n);
  if (digits > 0 && ec == std::errc::result_out_of_range)
    return negative ? kMin : kMax;
  if (digits == 0 || digits != s.size())
    return 0;
  if (!negative)
    return n > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(n);
  return n > static_cast<std::uint64_t>(kMax) ? kMin : -static_cast<std::int64_t>(n);
}

void checkQuery(std::string_view rawQuery) {
  const auto pairs = http::parseQuery(rawQuery);
  for (const std::string key : {"token", "id", "offset"}) {
    std::string first;
    for (const auto& [k, v] : pairs) {
      if (k == key) {
        first = v;
        break;
      }
    }
    FUZZ_CHECK(http::firstQueryValue(rawQuery, key) == first);
  }
  for (const auto& [k, v] : pairs) {
    FUZZ_CHECK(uploads::parseOffset(v) == referenceOffset(v));
    FUZZ_CHECK(uploads::parseOffset(k) == referenceOffset(k));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  checkPath(target);
  const auto t = http::parseRequestTarget(target);
  if (!t)
    return 0;
  FUZZ_CHECK(t->rawPath.starts_with('/'));
  const bool hasQuery = target.find('?') != std::string_view::npos;
  FUZZ_CHECK(t->rawPath + (hasQuery ? "?" + t->rawQuery : "") == target);
  const auto decoded = http::percentDecode(t->rawPath);
  FUZZ_CHECK(decoded && *decoded == t->path);
  checkPath(t->path);
  checkQuery(t->rawQuery);
  return 0;
}
