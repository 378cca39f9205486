// JSON values as the agent builds them for replies and files; write.hpp turns them into text,
// and read.hpp reads text back into records. The writer keeps to one set of conventions byte for
// byte, and the reader to one set of rules, because the page reads the replies and the agent
// reads back the state file and upload records that earlier versions of it left on disk.
// Boost.JSON stays inside the .cpp files.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zuvo::json {

class Value;

// A list remembers whether it was ever made: one that never was is written as null, one that was
// made and holds nothing as []. Replies and the state file write "files": null when there is no
// file to list.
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

} // namespace zuvo::json
