/*
 * Finds a name's content type by looking up its last extension, without regard to case, in a fixed
 * table; an empty view means no match.
 */
#include "http/mime.hpp"

#include "http/header.hpp"

#include <utility>

namespace zuvo::http {

namespace {
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {".css", "text/css; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
};
} // namespace

std::string_view typeByExtension(std::string_view name) {
  // Scans from the end: "a.min.js" yields ".js", while "v1.2/readme" meets the slash first and so
  // has no extension.
  for (std::size_t i = name.size(); i-- > 0;) {
    const char c = name[i];
    if (c == '/' || c == '\\')
      break;
    if (c != '.')
      continue;
    const std::string_view ext = name.substr(i);
    for (const auto& [e, type] : kTypes)
      if (equalsIgnoreCase(ext, e))
        return type;
    break;
  }
  return {};
}

} // namespace zuvo::http
