/*
 * Checks and trims UTF-8 text and matches device kinds against one table. knownOrigin keeps a kind
 * only when originName finds it there, so a kind it lets through has a name to show.
 */
#include "texts/text_rules.hpp"

#include "base/utf8.hpp"

#include <array>
#include <utility>

namespace zuvo::texts {
namespace {

bool isTrimmedSpace(char32_t c) {
  switch (c) {
  case 0x09:
  case 0x0A:
  case 0x0B:
  case 0x0C:
  case 0x0D:
  case 0x20:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
  case 0xFEFF:
    return true;
  default:
    // The range stops short of U+200B, the zero-width space, which is therefore kept.
    return c >= 0x2000 && c <= 0x200A;
  }
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kOrigins = {{
    {"iphone", "el iPhone"},
    {"android", "Android"},
    {"pc", "la PC"},
}};

} // namespace

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    if (!r.valid)
      return false;
    i += r.width;
  }
  return true;
}

std::string_view trimTrailingSpace(std::string_view s) {
  std::size_t end = 0; // just past the last rune that is not white space
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    // A later visible rune moves end past the blanks before it: "a b " ends at 3. With white space
    // alone, end stays 0.
    i += r.width;
    if (!isTrimmedSpace(r.value))
      end = i;
  }
  return s.substr(0, end);
}

std::string knownOrigin(std::string_view from) {
  return originName(from).empty() ? std::string() : std::string(from);
}

std::string_view originName(std::string_view from) {
  for (const auto& [code, name] : kOrigins) {
    // The match is exact, so "iPhone" counts as unknown.
    if (from == code)
      return name;
  }
  return {};
}

} // namespace zuvo::texts
