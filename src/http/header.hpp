// Header fields of a request or a response: an ordered list whose names compare without case.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvo::http {

bool equalsIgnoreCase(std::string_view a, std::string_view b);

// A character of a token (RFC 9110, 5.6.2): what field names, methods and cookie names are made
// of.
bool isTokenChar(char c);

class Header {
public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the field, or "" when it is absent.
  std::string get(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
  bool has(std::string_view name) const;

  // Replaces every earlier value of the field.
  void set(std::string_view name, std::string value);
  void add(std::string_view name, std::string value);
  void del(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

private:
  std::vector<Field> fields_;
};

} // namespace zuvo::http
