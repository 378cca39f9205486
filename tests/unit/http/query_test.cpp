/*
 * Checks the lookup of one key's first value in a raw query string, and the parsing of a whole
 * query into decoded pairs. Keys are decoded before they are compared, and letter case counts.
 */
#include "http/query.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

TEST(Query, FirstValueTable) {
  struct Row {
    const char* query;
    const char* key;
    const char* want;
  } rows[] = {
      {"token=abc", "token", "abc"},
      {"a=1&token=abc&token=def", "token", "abc"},
      {"", "token", ""},
      {"other=1", "token", ""},
      {"token", "token", ""},
      {"token=", "token", ""},
      {"token=a+b%20c", "token", "a b c"},
      {"to%6Ben=x", "token", "x"},
      {"token=a=b", "token", "a=b"},
      {"&&token=x&", "token", "x"},
      {"token=%zz&token=good", "token", "good"},   // a broken escape drops only its pair
      {"token=bad;x&token=good", "token", "good"}, // so does a semicolon
      {"a=1;token=x", "token", ""},
      {"TOKEN=x", "token", ""},
      {"token=%C3%A9", "token", "é"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(firstQueryValue(row.query, row.key), row.want) << row.query;
}

// A repeated key keeps both values in their places. The escaped ampersand in "e%26f" does not
// split the pair, because splitting comes before decoding.
TEST(Query, ParseKeepsOrderAndRepeats) {
  const std::vector<QueryPair> want = {{"b", "2"}, {"a", ""}, {"b", "3"}, {"c d", "e&f"}};
  EXPECT_EQ(parseQuery("b=2&a&b=3&c+d=e%26f"), want);
}

} // namespace
} // namespace zuvo::http
