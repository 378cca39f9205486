// Reading goes in two passes: the first finds the end of the first value and checks its syntax,
// the second walks the checked bytes into the fields. So text that is not JSON fills nothing,
// while a value of the wrong type still lets the other fields be filled.
#include "json/read.hpp"

#include "base/hex.hpp"
#include "json/utf8.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

namespace zuvo::json {
namespace {

namespace bj = boost::json;

bj::parse_options parseOptions() {
  bj::parse_options o;
  o.max_depth = 10000;         // as deep as earlier versions of the agent accepted
  o.allow_invalid_utf8 = true; // the bad bytes become U+FFFD when a string is taken
  return o;
}

// The callbacks that bj::basic_parser calls, each accepting and doing nothing: enough for the
// syntax pass, and the base of the decoding pass.
struct IgnoreAll {
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) { return true; }
  bool on_object_end(std::size_t, bj::error_code&) { return true; }
  bool on_array_begin(bj::error_code&) { return true; }
  bool on_array_end(std::size_t, bj::error_code&) { return true; }
  bool on_key_part(bj::string_view, std::size_t, bj::error_code&) { return true; }
  bool on_key(bj::string_view, std::size_t, bj::error_code&) { return true; }
  bool on_string_part(bj::string_view, std::size_t, bj::error_code&) { return true; }
  bool on_string(bj::string_view, std::size_t, bj::error_code&) { return true; }
  bool on_number_part(bj::string_view, bj::error_code&) { return true; }
  bool on_int64(std::int64_t, bj::string_view, bj::error_code&) { return true; }
  bool on_uint64(std::uint64_t, bj::string_view, bj::error_code&) { return true; }
  bool on_double(double, bj::string_view, bj::error_code&) { return true; }
  bool on_bool(bool, bj::error_code&) { return true; }
  bool on_null(bj::error_code&) { return true; }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

// The value of the four hex digits at s[i], or -1.
int hex4(std::string_view s, std::size_t i) {
  if (s.size() - i < 4)
    return -1;
  int v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = hex::digitValue(s[i + k]);
    if (d < 0)
      return -1;
    v = v * 16 + d;
  }
  return v;
}

// Boost.JSON 1.81 rejects an escaped UTF-16 surrogate without its partner, which the agent has
// always taken as U+FFFD, as it takes bad UTF-8. Rewriting such an escape's four digits to "fffd"
// before parsing gives that result and keeps every byte count, so a limit still measures what was
// sent. Outside strings
// nothing is touched; where the text is not JSON, the parser fails whatever was rewritten.
class SurrogateFix {
public:
  // Goes on through buf from where the last call stopped and returns how many leading bytes are
  // final. An escape whose meaning depends on bytes not yet read is held back, unless atEnd.
  std::size_t settle(std::string& buf, bool atEnd) {
    while (pos_ < buf.size()) {
      const char c = buf[pos_];
      switch (at_) {
      case At::Outside:
        if (c == '"')
          at_ = At::InString;
        ++pos_;
        break;
      case At::InString:
        if (c == '"')
          at_ = At::Outside;
        if (c == '\\')
          at_ = At::Escape;
        ++pos_;
        break;
      case At::Escape:
        if (c != 'u') {
          at_ = At::InString;
          ++pos_;
          break;
        }
        if (!escapeAt(buf, pos_ + 1, atEnd))
          return pos_;
        at_ = At::InString;
        break;
      }
    }
    return pos_;
  }

private:
  enum class At { Outside, InString, Escape };

  // Handles the digits of a \u escape at buf[d]; false when more bytes are needed to decide.
  bool escapeAt(std::string& buf, std::size_t d, bool atEnd) {
    const std::string_view s = buf;
    if (s.size() - d < 4 && !atEnd)
      return false;
    const int u = hex4(s, d);
    if (u < 0xD800 || u > 0xDFFF) { // not a surrogate, or no escape (the parser says so)
      pos_ = d;
      return true;
    }
    if (u <= 0xDBFF) { // a leading surrogate pairs only with a trailing one right after it
      const std::size_t next = d + 4;
      const std::string_view after = s.substr(next, 6);
      const bool mayPair =
          (after.empty() || after[0] == '\\') && (after.size() < 2 || after[1] == 'u');
      if (mayPair && after.size() < 6 && !atEnd)
        return false;
      const int t = after.size() == 6 && mayPair ? hex4(s, next + 2) : -1;
      if (t >= 0xDC00 && t <= 0xDFFF) {
        pos_ = next + 6;
        return true;
      }
    }
    buf.replace(d, 4, "fffd");
    pos_ = d + 4;
    return true;
  }

  At at_ = At::Outside;
  std::size_t pos_ = 0;
};

Error syntaxError(const bj::error_code& ec) {
  return Error{"json: " + ec.message()};
}

// The first pass: reads until the first value and the white space after it are complete, and
// returns those bytes, checked.
Result<std::string> readFirstValue(const ReadSome& read, std::size_t limit) {
  constexpr std::size_t kChunk = 16 * 1024;
  bj::basic_parser<IgnoreAll> parser(parseOptions());
  SurrogateFix fix;
  std::vector<char> chunk(kChunk); // reads land here, so a body that trickles costs no more
  std::string buf;
  std::size_t fed = 0;
  for (bool end = false; !end;) {
    if (buf.size() >= limit) {
      end = true;
    } else {
      auto n = read(std::span<char>(chunk.data(), std::min(kChunk, limit - buf.size())));
      if (!n)
        return std::unexpected(std::move(n.error()));
      buf.append(chunk.data(), *n);
      end = *n == 0;
    }
    const std::size_t settled = fix.settle(buf, end);
    if (settled == fed && !end)
      continue;
    bj::error_code ec;
    fed += parser.write_some(!end, buf.data() + fed, settled - fed, ec);
    if (ec)
      return std::unexpected(syntaxError(ec));
    if (parser.done()) {
      buf.resize(fed);
      return buf;
    }
  }
  return std::unexpected(Error{"json: unexpected end of input"}); // write_some said so already
}

// A key matches a name without regard to case when each of its runes, taken as upper(lower(r)),
// equals the name's letter taken the same way; against an ASCII name only four runes beyond
// ASCII can match: U+0130 and U+0131 (as "I"), U+017F (as "S") and the Kelvin sign U+212A (as
// "K"). Returns the folded ASCII letter at key[i] and moves i past it.
std::optional<char> foldedAt(std::string_view key, std::size_t& i) {
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  if (static_cast<unsigned char>(key[i]) < 0x80)
    return upper(key[i++]);
  static constexpr std::pair<std::string_view, char> kSpecial[] = {
      {"\xC4\xB0", 'I'}, {"\xC4\xB1", 'I'}, {"\xC5\xBF", 'S'}, {"\xE2\x84\xAA", 'K'}};
  for (const auto& [seq, folded] : kSpecial) {
    if (key.substr(i).starts_with(seq)) {
      i += seq.size();
      return folded;
    }
  }
  return std::nullopt;
}

bool foldEquals(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  for (char c : name) {
    if (i == key.size())
      return false;
    const std::optional<char> k = foldedAt(key, i);
    if (!k || *k != (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c))
      return false;
  }
  return i == key.size();
}

// The exact name first, then one that matches without regard to case.
const Field* lookup(const Fields& fields, std::string_view key) {
  for (const Field& f : fields)
    if (f.name == key)
      return &f;
  for (const Field& f : fields)
    if (foldEquals(key, f.name))
      return &f;
  return nullptr;
}

// The second pass: parser events walked into the fields. Unknown parts are skipped with a depth
// count, so nothing but the fields' own values is ever held.
class FieldFiller : public IgnoreAll {
public:
  explicit FieldFiller(const Fields& root) : root_(root) {}

  Result<void> result() {
    if (first_)
      return std::unexpected(std::move(*first_));
    return {};
  }

  bool on_object_begin(bj::error_code&) {
    switch (slot()) {
    case Slot::Skipped:
      ++stack_.back().depth;
      break;
    case Slot::Root:
      stack_.push_back(Frame{Frame::Record, root_, {}, {}, 0});
      break;
    case Slot::Unknown:
      skip();
      break;
    case Slot::Field:
      mismatch("object");
      skip();
      break;
    case Slot::Element: {
      Fields fields = stack_.back().list.append();
      stack_.push_back(Frame{Frame::Record, std::move(fields), {}, {}, 0});
      break;
    }
    }
    field_ = nullptr;
    return true;
  }

  bool on_array_begin(bj::error_code&) {
    switch (slot()) {
    case Slot::Skipped:
      ++stack_.back().depth;
      break;
    case Slot::Unknown:
      skip();
      break;
    case Slot::Field:
      if (const auto* list = std::get_if<RecordList>(&field_->target)) {
        Frame f{Frame::List, {}, *list, field_->name, 0};
        f.list.clear(); // the list read replaces what was there, it does not add to it
        stack_.push_back(std::move(f));
      } else {
        mismatch("array");
        skip();
      }
      break;
    case Slot::Root:
    case Slot::Element:
      mismatch("array");
      skip();
      break;
    }
    field_ = nullptr;
    return true;
  }

  bool on_object_end(std::size_t, bj::error_code&) { return end(); }
  bool on_array_end(std::size_t, bj::error_code&) { return end(); }

  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    if (inRecord())
      text_.append(s.data(), s.size());
    return true;
  }

  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    if (!inRecord())
      return true;
    text_.append(s.data(), s.size());
    field_ = lookup(stack_.back().fields, text_);
    text_.clear();
    return true;
  }

  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    if (slot() == Slot::Field)
      text_.append(s.data(), s.size());
    return true;
  }

  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    if (slot() == Slot::Field)
      text_.append(s.data(), s.size());
    scalar("string", [&](std::string* to) { *to = detail::toValidUtf8(std::move(text_)); });
    text_.clear();
    return true;
  }

  bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) {
    scalar("number", [&](std::int64_t* to) { *to = i; });
    return true;
  }

  // Beyond the signed range.
  bool on_uint64(std::uint64_t, bj::string_view, bj::error_code&) {
    scalar("number out of range", [](std::nullptr_t) {});
    return true;
  }

  // A fraction or an exponent, or too many digits for any integer.
  bool on_double(double, bj::string_view, bj::error_code&) {
    scalar("number that is not an integer", [](std::nullptr_t) {});
    return true;
  }

  bool on_bool(bool b, bj::error_code&) {
    scalar("boolean", [&](bool* to) { *to = b; });
    return true;
  }

  bool on_null(bj::error_code&) {
    switch (slot()) {
    case Slot::Field: // null keeps a scalar; a list of records goes back to nothing
      if (const auto* list = std::get_if<RecordList>(&field_->target))
        list->clear();
      break;
    case Slot::Element:
      stack_.back().list.append();
      break; // a record left as made
    default:
      break;
    }
    field_ = nullptr;
    return true;
  }

private:
  enum class Slot { Root, Field, Unknown, Element, Skipped };

  struct Frame {
    enum Kind { Record, List, Skip } kind;
    Fields fields;         // Record: the fields its keys go to
    RecordList list;       // List: where its elements go
    std::string_view name; // List: the field that holds it
    std::size_t depth = 0; // Skip: containers open inside the skipped one
  };

  // Where the next value goes.
  Slot slot() const {
    if (stack_.empty())
      return Slot::Root;
    switch (stack_.back().kind) {
    case Frame::Skip:
      return Slot::Skipped;
    case Frame::List:
      return Slot::Element;
    case Frame::Record:
      break;
    }
    return field_ ? Slot::Field : Slot::Unknown;
  }

  bool inRecord() const { return !stack_.empty() && stack_.back().kind == Frame::Record; }

  void skip() { stack_.push_back(Frame{Frame::Skip, {}, {}, {}, 0}); }

  bool end() {
    if (stack_.back().kind == Frame::Skip && stack_.back().depth > 0)
      --stack_.back().depth;
    else
      stack_.pop_back();
    return true;
  }

  // A string, number or boolean: stored when the field's target takes it (put is called with
  // the target pointer), a mismatch otherwise.
  template <class Put> void scalar(std::string_view what, Put put) {
    switch (slot()) {
    case Slot::Field: {
      const bool stored = std::visit(
          [&](const auto& target) {
            if constexpr (std::is_invocable_v<Put, decltype(target)>) {
              put(target);
              return true;
            } else {
              return false;
            }
          },
          field_->target);
      if (!stored)
        mismatch(what);
      break;
    }
    case Slot::Element:
      stack_.back().list.append();
      mismatch(what);
      break;
    case Slot::Root:
      mismatch(what);
      break;
    case Slot::Unknown:
    case Slot::Skipped:
      break;
    }
    field_ = nullptr;
  }

  void mismatch(std::string_view what) {
    if (first_)
      return;
    std::string text = "json: cannot decode ";
    text += what;
    switch (slot()) {
    case Slot::Field:
      text += " into \"";
      text += field_->name;
      text += '"';
      break;
    case Slot::Element:
      text += " into an element of \"";
      text += stack_.back().name;
      text += '"';
      break;
    default:
      text += " into a record";
      break;
    }
    first_ = Error{std::move(text)};
  }

  const Fields& root_;
  std::vector<Frame> stack_;
  const Field* field_ = nullptr; // the field that the value after a key goes to
  std::string text_;             // a key or a string, gathered over its parts
  std::optional<Error> first_;   // the first mismatch, reported once the rest is filled
};

Result<void> fill(std::string_view checked, const Fields& fields) {
  bj::basic_parser<FieldFiller> parser(parseOptions(), fields);
  bj::error_code ec;
  parser.write_some(false, checked.data(), checked.size(), ec);
  if (ec)
    return std::unexpected(syntaxError(ec)); // the first pass took these bytes already
  return parser.handler().result();
}

} // namespace

Result<void> decodeFirst(const ReadSome& read, const Fields& fields, std::size_t limit) {
  auto checked = readFirstValue(read, limit);
  if (!checked)
    return std::unexpected(std::move(checked.error()));
  return fill(*checked, fields);
}

Result<void> decodeFirst(std::string_view text, const Fields& fields, std::size_t limit) {
  return decodeFirst(
      [rest = text](std::span<char> buf) mutable -> Result<std::size_t> {
        const std::size_t n = std::min(buf.size(), rest.size());
        std::copy_n(rest.data(), n, buf.data());
        rest.remove_prefix(n);
        return n;
      },
      fields, limit);
}

Result<void> decodeWhole(std::string_view text, const Fields& fields) {
  std::string buf(text);
  SurrogateFix().settle(buf, true);
  bj::basic_parser<IgnoreAll> parser(parseOptions());
  bj::error_code ec;
  const std::size_t used = parser.write_some(false, buf.data(), buf.size(), ec);
  if (ec)
    return std::unexpected(syntaxError(ec));
  if (used != buf.size())
    return fail("json: invalid character after top-level value");
  return fill(buf, fields);
}

} // namespace zuvo::json
