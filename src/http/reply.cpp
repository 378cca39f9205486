#include "http/reply.hpp"

#include "http/path.hpp"
#include "http/percent.hpp"
#include "http/text.hpp"

#include <string>

namespace zuvo::http {

std::string_view statusText(int code) {
  switch (code) {
  case 200:
    return "OK";
  case 204:
    return "No Content";
  case 206:
    return "Partial Content";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 303:
    return "See Other";
  case 304:
    return "Not Modified";
  case 307:
    return "Temporary Redirect";
  case 308:
    return "Permanent Redirect";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 409:
    return "Conflict";
  case 412:
    return "Precondition Failed";
  case 413:
    return "Request Entity Too Large";
  case 416:
    return "Requested Range Not Satisfiable";
  case 431:
    return "Request Header Fields Too Large";
  case 500:
    return "Internal Server Error";
  case 503:
    return "Service Unavailable";
  default:
    return "";
  }
}

void replyError(ResponseWriter& w, std::string_view text, int code) {
  Header& h = w.header();
  h.del("Content-Length"); // it described the content this reply replaces
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(code);
  std::string body(text);
  body += '\n';
  (void)w.write(body); // a client that left needs no error text
}

void notFound(ResponseWriter& w) {
  replyError(w, "404 page not found", 404);
}

namespace {

// True when url names a scheme ("https:") or a host ("//host"), so it is not relative to us.
bool hasSchemeOrHost(std::string_view url) {
  if (url.starts_with("//"))
    return true;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool more = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (letter || (more && i > 0))
      continue;
    return c == ':' && i > 0;
  }
  return false;
}

// A Location keeps the URL as the handler wrote it, escapes included; only the bytes beyond ASCII,
// which a header field may not carry raw, are escaped.
bool isAscii(unsigned char c) {
  return c < 0x80;
}

} // namespace

void redirect(ResponseWriter& w, const Request& r, std::string_view target, int code) {
  std::string url(target);
  if (!hasSchemeOrHost(url)) {
    // Clients resolve relative references themselves, but doing it here is more reliable.
    if (url.empty() || url.front() != '/') {
      const std::string_view old = r.path.empty() ? std::string_view("/") : r.path;
      url.insert(0, old.substr(0, old.rfind('/') + 1));
    }
    std::string query;
    if (const std::size_t q = url.find('?'); q != std::string::npos) {
      query = url.substr(q);
      url.resize(q);
    }
    const bool trailing = url.ends_with('/');
    url = lexicalClean(url);
    if (trailing && !url.ends_with('/'))
      url += '/';
    url += query;
  }

  Header& h = w.header();
  const bool hadType = h.has("Content-Type");
  h.set("Location", percentEncode(url, isAscii));
  if (!hadType && (r.method == "GET" || r.method == "HEAD"))
    h.set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(code);
  if (!hadType && r.method == "GET") {
    std::string body = "<a href=\"" + htmlEscape(url) + "\">";
    body += statusText(code);
    body += "</a>.\n\n";
    (void)w.write(body);
  }
}

} // namespace zuvo::http
