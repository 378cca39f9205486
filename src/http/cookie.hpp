// Cookies: reading them from the request's Cookie headers and writing Set-Cookie values.
#pragma once

#include "http/header.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zuvo::http {

enum class SameSite { unset, lax, strict, none };

struct Cookie {
  std::string name;
  std::string value;
  std::string path; // "" = no Path attribute
  int maxAge = 0;   // seconds; 0 = no Max-Age attribute, negative = "Max-Age=0" (delete now)
  bool httpOnly = false;
  bool secure = false;
  SameSite sameSite = SameSite::unset;
};

// The value of the first well-formed cookie with that name across all Cookie headers, with
// surrounding double quotes removed; nullopt when there is none.
std::optional<std::string> firstCookie(const Header& header, std::string_view name);

// The Set-Cookie value: name=value, then Path, Max-Age, HttpOnly, Secure and SameSite in that
// order, each after "; ". Bytes a cookie value cannot hold are dropped, and a value with a space
// or a comma is quoted. An invalid name gives "".
std::string serializeCookie(const Cookie& c);

// Adds one Set-Cookie header for the cookie (nothing when its name is invalid).
void setCookie(Header& header, const Cookie& c);

} // namespace zuvo::http
