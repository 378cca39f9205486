// The agent's JSON: values built for replies and files, written compactly (replies, upload
// records) or in the state file's indented layout, and request bodies and files read back into
// records. Both sides follow Go's encoding/json, byte for byte when writing, because the phone's
// page and the files already on disk were shaped by it. Boost.JSON stays inside the .cpp files.
#pragma once

#include "base/result.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zuvo::json {

class Value;

// Like a Go slice, a list remembers whether it was ever made: one that never was is written as
// null, one that was made and holds nothing as []. Replies rely on this ("files": null).
class List {
public:
  List() = default;                         // never made: null
  List(std::initializer_list<Value> items); // made, [] when there are none
  static List made(std::size_t capacity = 0);

  void push_back(Value v); // makes the list
  bool isNull() const { return !made_; }
  const std::vector<Value>& items() const { return items_; }

private:
  std::vector<Value> items_;
  bool made_ = false;
};

// A map: keys come out sorted by their UTF-8 bytes, because std::string compares through
// char_traits<char>, which orders as unsigned char ("z" before "é").
using Object = std::map<std::string, Value>;

// A record: fields come out in declaration order (SendFile, UploadMeta).
using Record = std::vector<std::pair<std::string, Value>>;

class Value {
public:
  using Variant =
      std::variant<std::nullptr_t, bool, std::int64_t, std::string, List, Object, Record>;

  Value() = default; // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(std::in_place_type<bool>, b) {}
  // Any integer that fits a signed 64-bit one (not bool, not uint64_t or size_t).
  template <std::integral I>
  requires(!std::same_as<I, bool> && (std::signed_integral<I> || sizeof(I) < sizeof(std::int64_t)))
      Value(I i)
      : v_(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(i)) {}
  Value(std::string s) : v_(std::in_place_type<std::string>, std::move(s)) {}
  Value(std::string_view s) : v_(std::in_place_type<std::string>, s) {}
  Value(const char* s) : v_(std::in_place_type<std::string>, s) {}
  Value(const void*) = delete; // a stray pointer would otherwise become a bool
  Value(List l) : v_(std::in_place_type<List>, std::move(l)) {}
  Value(Object o) : v_(std::in_place_type<Object>, std::move(o)) {}
  Value(Record r) : v_(std::in_place_type<Record>, std::move(r)) {}

  const Variant& variant() const { return v_; }

private:
  Variant v_;
};

// Compact, with no white space between tokens (Go's json.Marshal): upload records.
std::string compact(const Value& v);
void appendCompact(std::string& out, const Value& v);

// The body of a JSON reply: compact, then one line feed (Go's json.Encoder).
std::string replyBody(const Value& v);

// The state file's layout (Go's json.MarshalIndent with prefix "" and indent "  "): every member
// and element on a line of its own, ": " after keys, {} and [] for empty ones, no final newline.
std::string indented(const Value& v);

// s as a JSON string, quotes included. "<", ">", "&", U+2028 and U+2029 are escaped so that a
// reply can never be read as markup or break a script; each byte of bad UTF-8 becomes \ufffd.
void appendString(std::string& out, std::string_view s);

// Reading into records, declared as a list of fields:
//   json::decodeFirst(body, {{"id", &meta.ID}, {"size", &meta.Size}}, 1 << 20)
// Decoding follows Go's json.Unmarshal into a struct: a key picks the field of that name, or
// failing that the field whose name matches without regard to case; unknown keys are ignored;
// null leaves a field as it was (a list of records it empties); a value of the wrong type fails
// (a string for a number, a fraction or an exponent or an out-of-range number for an integer).
// After such a mismatch decoding goes on, so the other fields are filled, and the first mismatch
// is the error. Text that is not JSON fills nothing. Invalid UTF-8 in strings becomes U+FFFD.
struct Field;
using Fields = std::vector<Field>;

// A list of records: how to empty it, and how to append one record and name its fields.
struct RecordList {
  std::function<void()> clear;
  std::function<Fields()> append;
};

// The RecordList of a vector, given how to name the fields of one element.
template <class T, class FieldsOf> RecordList listOf(std::vector<T>& items, FieldsOf fieldsOf) {
  return {[&items] { items.clear(); },
          [&items, fieldsOf] { return fieldsOf(items.emplace_back()); }};
}

struct Field {
  std::string_view name; // ASCII
  std::variant<std::string*, std::int64_t*, bool*, RecordList> target;
};

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Where a stream's bytes come from (a request body's read): up to buf.size() bytes put into buf,
// 0 once the input has ended, or an error when it cannot be read on.
using ReadSome = std::function<Result<std::size_t>(std::span<char>)>;

// Decodes the first JSON value of the input and never looks at what follows it (Go's
// json.Decoder); at most limit bytes are read, and a value that the limit cuts off fails. A
// stream is read as the parser asks, never past the limit.
Result<void> decodeFirst(std::string_view text, const Fields& fields, std::size_t limit = kNoLimit);
Result<void> decodeFirst(const ReadSome& read, const Fields& fields, std::size_t limit = kNoLimit);

// Decodes text that must hold one JSON value and nothing after it but white space (Go's
// json.Unmarshal), as files are read.
Result<void> decodeWhole(std::string_view text, const Fields& fields);

} // namespace zuvo::json
