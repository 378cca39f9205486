// JSON text read into records, declared as a list of fields:
//   json::decodeFirst(text, {{"id", &meta.ID}, {"size", &meta.Size}}, 1 << 20)
// A key picks the field of that name, or failing that the field whose name matches without regard
// to case; unknown keys are ignored; null leaves a field as it was (a list of records it empties);
// a value of the wrong type fails (a string for a number, a fraction or an exponent or an
// out-of-range number for an integer). After such a mismatch decoding goes on, so the other
// fields are filled, and the first mismatch is the error. Text that is not JSON fills nothing.
// Invalid UTF-8 in strings becomes U+FFFD. These are the rules under which earlier versions of
// the agent read the same requests and files, so what they took is taken the same way.
#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zuvo::json {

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

// Decodes the first JSON value of the input and never looks at what follows it, so that a
// request body is read no further than its value; at most limit bytes are read, and a value that
// the limit cuts off fails. A stream is read as the parser asks, never past the limit.
Result<void> decodeFirst(std::string_view text, const Fields& fields, std::size_t limit = kNoLimit);
Result<void> decodeFirst(const ReadSome& read, const Fields& fields, std::size_t limit = kNoLimit);

// Decodes text that must hold one JSON value and nothing after it but white space, as files are
// read.
Result<void> decodeWhole(std::string_view text, const Fields& fields);

} // namespace zuvo::json
