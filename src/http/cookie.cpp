/*
 * Looks up one cookie in the request's Cookie lines and builds Set-Cookie lines from a Cookie.
 * Reading skips a malformed pair and goes on, while writing drops the bytes it may not send; both
 * share the same name and value-byte checks. No state is kept between calls, and setCookie takes
 * an empty string from serializeCookie to mean there is nothing to add.
 */
#include "http/cookie.hpp"

#include "http/text.hpp"

#include <algorithm>

namespace zuvo::http {

namespace {

bool validName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), isTokenChar);
}

// RFC 6265 cookie-octets, plus space and comma, which browsers send unquoted anyway.
bool validValueByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b < 0x7f && c != '"' && c != ';' && c != '\\';
}

std::optional<std::string_view> parseValue(std::string_view raw) {
  // The size check stops a lone quote from counting as both ends; it then fails the byte check
  // below. A pair of quotes with nothing between gives an empty value, not nullopt.
  if (raw.size() > 1 && raw.front() == '"' && raw.back() == '"')
    raw = raw.substr(1, raw.size() - 2);
  if (!std::all_of(raw.begin(), raw.end(), validValueByte))
    return std::nullopt;
  return raw;
}

std::string sanitizeValue(std::string_view v) {
  std::string out;
  for (char c : v)
    if (validValueByte(c))
      out += c;
  // Quotes inside the value are already dropped, so the added pair stays unambiguous and
  // parseValue can strip it again.
  if (out.find_first_of(" ,") != std::string::npos)
    return '"' + out + '"';
  return out;
}

std::string sanitizePath(std::string_view p) {
  std::string out;
  for (char c : p) {
    const auto b = static_cast<unsigned char>(c);
    // Without the ";" test a path such as "/a; Secure" would add an attribute; here it becomes "/a
    // Secure".
    if (b >= 0x20 && b < 0x7f && c != ';')
      out += c;
  }
  return out;
}

} // namespace

std::optional<std::string> firstCookie(const Header& header, std::string_view name) {
  for (const auto& [key, line] : header.fields()) {
    if (!equalsIgnoreCase(key, "Cookie"))
      continue;
    std::string_view rest = trimSpace(line);
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      const std::string_view part = trimSpace(rest.substr(0, semi));
      // Moves on before any continue below, so the loop always ends. For "a=1; b=2" the part is
      // "a=1" and the rest " b=2".
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      if (part.empty())
        continue;
      const std::size_t eq = part.find('=');
      // Only the first "=" splits: "a=b=c" has the value "b=c". A part without "=" is all name,
      // with an empty value.
      const std::string_view key2 = trimSpace(part.substr(0, eq));
      if (!validName(key2) || key2 != name)
        continue;
      const auto value =
          parseValue(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
      // A bad value does not end the search: a later pair of that name may still match.
      if (value)
        return std::string(*value);
    }
  }
  return std::nullopt;
}

std::string serializeCookie(const Cookie& c) {
  if (!validName(c.name))
    return {};
  std::string out = c.name + "=" + sanitizeValue(c.value);
  if (!c.path.empty())
    out += "; Path=" + sanitizePath(c.path);
  if (c.maxAge > 0)
    out += "; Max-Age=" + std::to_string(c.maxAge);
  if (c.maxAge < 0)
    out += "; Max-Age=0";
  if (c.httpOnly)
    out += "; HttpOnly";
  if (c.secure)
    out += "; Secure";
  switch (c.sameSite) {
  case SameSite::unset:
    break;
  case SameSite::lax:
    out += "; SameSite=Lax";
    break;
  case SameSite::strict:
    out += "; SameSite=Strict";
    break;
  case SameSite::none:
    out += "; SameSite=None";
    break;
  }
  return out;
}

void setCookie(Header& header, const Cookie& c) {
  if (std::string v = serializeCookie(c); !v.empty())
    header.add("Set-Cookie", std::move(v));
}

} // namespace zuvo::http
