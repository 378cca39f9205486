#pragma once

#include "http/handler.hpp"

#include <string_view>

namespace zuvo::agent {

// Wraps a server's whole route tree: every response, redirects and 404s included, carries
// "X-Content-Type-Options: nosniff", "X-Frame-Options: DENY" and "Referrer-Policy: no-referrer".
http::Handler securityHeaders(http::Handler next);

// Byte-for-byte equality in a time that does not depend on where the bytes differ, so the token
// cannot be guessed one byte at a time. The length is no secret: every token has 36 characters.
bool sameToken(std::string_view got, std::string_view token);

} // namespace zuvo::agent
