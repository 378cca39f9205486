/*
 * Turns a JSON value into text appended to a string, compact or indented. The functions that take
 * a whole value reserve room from a size estimate, then a writer walks the value by recursion,
 * passing down the depth that indentation needs. Strings and keys share one escaping routine,
 * which copies clean stretches whole. The layouts differ only by the indent text: an empty one
 * means no line breaks and no space after a colon.
 */
#include "json/write.hpp"

#include "base/hex.hpp"
#include "json/utf8.hpp"

#include <array>
#include <charconv>

namespace zuvo::json {

namespace {

// Gathers lambdas into one overload set, so std::visit picks the branch by the alternative's type;
// an alternative that no lambda accepts fails to compile.
template <class... F> struct Overloaded : F... { using F::operator()...; };

// Bytes that go into a string unchanged: printable ASCII but for the quote, the backslash and
// the three characters that HTML gives meaning to.
constexpr std::array<bool, 128> kSafeAscii = [] {
  std::array<bool, 128> safe{};
  // Runs up to 0x7F, so DEL counts as safe: JSON demands an escape only below 0x20, for the quote
  // and for the backslash.
  for (std::size_t c = 0x20; c < 0x80; ++c)
    safe[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'})
    safe[static_cast<std::size_t>(c)] = false;
  return safe;
}();

void appendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
  case '"':
    out += "\\\"";
    return;
  case '\\':
    out += "\\\\";
    return;
  case '\b':
    out += "\\b";
    return;
  case '\f':
    out += "\\f";
    return;
  case '\n':
    out += "\\n";
    return;
  case '\r':
    out += "\\r";
    return;
  case '\t':
    out += "\\t";
    return;
  default: {
    const char u[] = {'\\', 'u', '0', '0', hex::kLowerDigits[c >> 4], hex::kLowerDigits[c & 0xF]};
    out.append(u, sizeof u);
  }
  }
}

void appendInt(std::string& out, std::int64_t i) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion always fits
  // and ec needs no check.
  std::array<char, 24> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), i);
  out.append(buf.data(), end);
}

// Roughly what the compact form takes, so that the output is allocated once in the common case.
std::size_t sizeHint(const Value& v) {
  return std::visit(Overloaded{
                        [](std::nullptr_t) -> std::size_t { return 4; },
                        [](bool) -> std::size_t { return 5; },
                        [](std::int64_t) -> std::size_t { return 20; },
                        [](const std::string& s) -> std::size_t { return s.size() + 2; },
                        [](const List& l) {
                          std::size_t n = 2;
                          for (const Value& e : l.items())
                            n += sizeHint(e) + 1;
                          return n;
                        },
                        [](const Object& o) {
                          std::size_t n = 2;
                          // The 4 covers two quotes, a colon and a comma. Escapes and indentation
                          // are not counted, so the estimate can fall short; the string then grows
                          // as it is written.
                          for (const auto& [k, e] : o)
                            n += k.size() + 4 + sizeHint(e);
                          return n;
                        },
                        [](const Record& r) {
                          std::size_t n = 2;
                          for (const auto& [k, e] : r)
                            n += k.size() + 4 + sizeHint(e);
                          return n;
                        },
                    },
                    v.variant());
}

// Writes v; with indent set, every member and element on a line of its own, indented by its
// depth (the state file's layout).
class Writer {
public:
  Writer(std::string& out, std::string_view indent) : out_(out), indent_(indent) {}

  // depth is that of v itself: children are laid out at depth + 1, and the closing bracket returns
  // to depth.
  void value(const Value& v, std::size_t depth) {
    std::visit(Overloaded{
                   [&](std::nullptr_t) { out_ += "null"; },
                   [&](bool b) { out_ += b ? "true" : "false"; },
                   [&](std::int64_t i) { appendInt(out_, i); },
                   [&](const std::string& s) { appendString(out_, s); },
                   [&](const List& l) {
                     if (l.isNull()) {
                       out_ += "null";
                       return;
                     }
                     out_ += '[';
                     for (std::size_t i = 0; i < l.items().size(); ++i) {
                       separate(i, depth + 1);
                       value(l.items()[i], depth + 1);
                     }
                     close(l.items().empty(), depth, ']');
                   },
                   [&](const Object& o) { members(o, depth); },
                   [&](const Record& r) { members(r, depth); },
               },
               v.variant());
  }

private:
  // Serves sorted objects and ordered records alike, in the container's own order; a key that a
  // record holds twice is written twice.
  template <class Members> void members(const Members& m, std::size_t depth) {
    out_ += '{';
    std::size_t i = 0;
    for (const auto& [k, e] : m) {
      separate(i++, depth + 1);
      appendString(out_, k);
      out_ += indent_.empty() ? ":" : ": ";
      value(e, depth + 1);
    }
    close(i == 0, depth, '}');
  }

  // Before the i-th member or element.
  void separate(std::size_t i, std::size_t depth) {
    if (i > 0)
      out_ += ',';
    newline(depth);
  }

  void close(bool empty, std::size_t depth, char bracket) {
    if (!empty)
      newline(depth);
    out_ += bracket;
  }

  void newline(std::size_t depth) {
    if (indent_.empty())
      return;
    out_ += '\n';
    for (std::size_t d = 0; d < depth; ++d)
      out_ += indent_;
  }

  std::string& out_;
  std::string_view indent_;
};

} // namespace

void appendString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0; // start of the bytes not yet copied, all of which need no escape
  std::size_t i = 0;
  const auto flush = [&] { out.append(s.data() + run, i - run); };
  // Clean bytes only move i. A byte that needs replacing first flushes the stretch before it, then
  // restarts run just past it, so order is kept and nothing is copied twice.
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (kSafeAscii[c]) {
        ++i;
        continue;
      }
      flush();
      appendAsciiEscape(out, c);
      run = ++i;
      continue;
    }
    const std::size_t n = detail::runeLength(s, i);
    if (n == 0) {
      flush();
      out += "\\ufffd";
      run = ++i;
      continue;
    }
    // U+2028 and U+2029 end a line in JavaScript, so a raw one would break a script that
    // embeds the text.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // The two are E2 80 A8 and E2 80 A9; clearing the lowest bit of the last byte matches both
      // with one test.
      flush();
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
      run = i;
      continue;
    }
    i += n;
  }
  flush();
  out += '"';
}

void appendCompact(std::string& out, const Value& v) {
  // Adds to the current size because out may already hold text, which is kept.
  out.reserve(out.size() + sizeHint(v));
  Writer(out, "").value(v, 0);
}

std::string compact(const Value& v) {
  std::string out;
  appendCompact(out, v);
  return out;
}

std::string replyBody(const Value& v) {
  std::string out;
  out.reserve(sizeHint(v) + 1);
  Writer(out, "").value(v, 0);
  out += '\n';
  return out;
}

std::string indented(const Value& v) {
  std::string out;
  // Doubled as a guess at the room for line breaks and indentation, which the estimate leaves out.
  out.reserve(sizeHint(v) * 2);
  Writer(out, "  ").value(v, 0);
  return out;
}

} // namespace zuvo::json
