#include "http/path.hpp"

#include "http/percent.hpp"

namespace zuvo::http {

std::string lexicalClean(std::string_view p) {
  if (p.empty())
    return ".";
  const bool rooted = p.front() == '/';
  const std::size_t n = p.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0;
  std::size_t dotdot = 0; // out[:dotdot] cannot be backtracked over
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r; // empty element
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r; // "." element
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2; // ".." element: remove up to the last slash
      if (out.size() > dotdot) {
        // Back up to the slash before the last element (or to the backtrack limit).
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/')
          --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty())
          out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty()))
        out += '/';
      for (; r < n && p[r] != '/'; ++r)
        out += p[r];
    }
  }
  if (out.empty())
    return ".";
  return out;
}

std::string cleanPath(std::string_view p) {
  if (p.empty())
    return "/";
  std::string rooted = p.front() == '/' ? std::string(p) : "/" + std::string(p);
  std::string clean = lexicalClean(rooted);
  if (rooted.back() == '/' && clean != "/")
    clean += '/';
  return clean;
}

namespace {

// What stays as it is in a path segment: letters, digits and "-._~$&+:=@".
bool keepInSegment(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return true;
  switch (c) {
  case '-':
  case '_':
  case '.':
  case '~':
  case '$':
  case '&':
  case '+':
  case ':':
  case '=':
  case '@':
    return true;
  default:
    return false;
  }
}

// In a whole path "/", ";" and "," stay too.
bool keepInPath(unsigned char c) {
  return keepInSegment(c) || c == '/' || c == ';' || c == ',';
}

} // namespace

std::string escapePathSegment(std::string_view segment) {
  return percentEncode(segment, keepInSegment);
}

std::string escapePath(std::string_view path) {
  std::string out = percentEncode(path, keepInPath);
  const std::string_view first = std::string_view(out).substr(0, out.find('/'));
  if (first.find(':') != std::string_view::npos)
    out.insert(0, "./");
  return out;
}

} // namespace zuvo::http
