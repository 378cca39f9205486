/*
 * Keeps header fields in a flat list in the order they were added and finds them by linear scan.
 * Lookup, replacement and removal all compare names through equalsIgnoreCase, so they agree on
 * what counts as the same field.
 */
#include "http/header.hpp"

#include <algorithm>

namespace zuvo::http {

namespace {
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // The sizes must match first, since std::equal takes its length from a alone and would read past
  // a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string Header::get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (equalsIgnoreCase(k, name))
      return v;
  return {};
}

std::vector<std::string> Header::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_)
    if (equalsIgnoreCase(k, name))
      out.push_back(v);
  return out;
}

bool Header::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return equalsIgnoreCase(f.first, name); });
}

void Header::set(std::string_view name, std::string value) {
  // Deleting first drops every duplicate; the new field then goes to the end, whatever place the
  // old one had.
  del(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Header::add(std::string_view name, std::string value) {
  fields_.emplace_back(std::string(name), std::move(value));
}

void Header::del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return equalsIgnoreCase(f.first, name); });
}

} // namespace zuvo::http
