#include "base/win_path.hpp"

namespace zuvo::winpath {
namespace {

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether s starts with the prefix, slashes matching either separator and letters any case,
// followed by a separator or the end.
bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (isSeparator(prefix[i])) {
      if (!isSeparator(s[i]))
        return false;
    } else if (upper(prefix[i]) != upper(s[i])) {
      return false;
    }
  }
  return s.size() == prefix.size() || isSeparator(s[prefix.size()]);
}

// Length of "//host/share": up to the separator after the share, or the whole text.
std::size_t uncLength(std::string_view p, std::size_t prefix) {
  int slashes = 0;
  for (std::size_t i = prefix; i < p.size(); ++i) {
    if (isSeparator(p[i]) && ++slashes == 2)
      return i;
  }
  return p.size();
}

} // namespace

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// "C:", "//host/share", "//./device", "//?/C:", "/??/x".
std::size_t volumeNameLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':')
    return 2;
  if (p.empty() || !isSeparator(p[0]))
    return 0;
  if (hasPrefixFold(p, "//./UNC"))
    return uncLength(p, 8);
  if (hasPrefixFold(p, "//.") || hasPrefixFold(p, "//?") || hasPrefixFold(p, "/??")) {
    if (p.size() == 3)
      return 3;
    const std::string_view rest = p.substr(4);
    for (std::size_t i = 0; i < rest.size(); ++i)
      if (isSeparator(rest[i]))
        return 4 + i;
    return p.size();
  }
  if (p.size() >= 2 && isSeparator(p[1]))
    return uncLength(p, 2);
  return 0;
}

std::string_view lastElement(std::string_view p) {
  while (!p.empty() && isSeparator(p.back()))
    p.remove_suffix(1);
  p.remove_prefix(volumeNameLength(p));
  if (const auto slash = p.find_last_of("/\\"); slash != std::string_view::npos)
    p.remove_prefix(slash + 1);
  return p;
}

std::string_view extension(std::string_view p) {
  for (std::size_t i = p.size(); i > 0; --i) {
    const char c = p[i - 1];
    if (isSeparator(c))
      break;
    if (c == '.')
      return p.substr(i - 1);
  }
  return {};
}

} // namespace zuvo::winpath
