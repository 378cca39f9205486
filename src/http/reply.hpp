// Small complete replies: plain-text errors, the 404 reply and redirects.
#pragma once

#include "http/handler.hpp"

#include <string_view>

namespace zuvo::http {

// The reason phrase of a status code ("Moved Permanently"), or "" for codes we never send.
std::string_view statusText(int code);

// A plain-text reply: Content-Type "text/plain; charset=utf-8", "X-Content-Type-Options:
// nosniff", no stale Content-Length, and the text followed by a line feed as the body.
void replyError(ResponseWriter& w, std::string_view text, int code);

// 404 with the body "404 page not found\n".
void notFound(ResponseWriter& w);

// Redirects to url with the given 3xx code. A url without scheme or host is made absolute
// against the request path and cleaned, keeping its final "/" and its query. Bytes outside ASCII
// in the Location header are percent-encoded. Unless the handler already chose a Content-Type,
// GET and HEAD replies are typed text/html and a GET gets a one-link HTML body for old clients.
void redirect(ResponseWriter& w, const Request& r, std::string_view url, int code);

} // namespace zuvo::http
