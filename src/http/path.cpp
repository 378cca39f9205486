#include "http/path.hpp"

#include "base/hex.hpp"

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

enum class Mode { segment, path };

bool keepByte(unsigned char c, Mode mode) {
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
  case '/':
  case ';':
  case ',':
    return mode == Mode::path;
  default:
    return false;
  }
}

std::string escape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (keepByte(c, mode)) {
      out += ch;
    } else {
      out += '%';
      out += hex::kUpperDigits[c >> 4];
      out += hex::kUpperDigits[c & 0x0f];
    }
  }
  return out;
}

} // namespace

std::string escapePathSegment(std::string_view segment) {
  return escape(segment, Mode::segment);
}

std::string escapePath(std::string_view path) {
  std::string out = escape(path, Mode::path);
  const std::string_view first = std::string_view(out).substr(0, out.find('/'));
  if (first.find(':') != std::string_view::npos)
    out.insert(0, "./");
  return out;
}

Result<std::string> unescapePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    const int hi = i + 2 < raw.size() ? hex::digitValue(raw[i + 1]) : -1;
    const int lo = i + 2 < raw.size() ? hex::digitValue(raw[i + 2]) : -1;
    if (hi < 0 || lo < 0)
      return fail("invalid URL escape \"" + std::string(raw.substr(i, 3)) + "\"");
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

} // namespace zuvo::http
