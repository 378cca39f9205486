/*
 * Pins the exact bytes of the JSON writer. Most tests are tables that pair a value with the text
 * it must become, through compact() for replies, indented() for the state file layout, or
 * appendString() for a lone string. Object and Record differ only in member order here: the first
 * sorts its keys, the second keeps them as written. A List also tells "never made" from "made but
 * empty", which shows up as null against [].
 */
#include "json/write.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace zuvo::json {
namespace {

// appendString() adds to what is already there, so starting from an empty string leaves just the
// quoted literal to compare.
std::string jsonString(std::string_view s) {
  std::string out;
  appendString(out, s);
  return out;
}

TEST(JsonWrite, StringsAreEscapedForMarkupAndScripts) {
  using namespace std::string_literals;
  // Inputs are std::string so that they can hold a NUL. That row appends '\0' to a string, because
  // building one from a plain literal would stop at the first zero byte. In the last row the é is
  // spliced in as an ordinary literal, since raw literals do not read \x escapes.
  struct Row {
    std::string in, want;
  } rows[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"<b>", R"("\u003cb\u003e")"},
      {"a&b", R"("a\u0026b")"},
      {"\"quoted\" \\ back", R"("\"quoted\" \\ back")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x01\x1f\x0b"s + '\0', R"("\u0001\u001f\u000b\u0000")"},
      {"\x7f", "\"\x7f\""},                                                 // DEL is not escaped
      {"Jos\xC3\xA9 \xF0\x9F\x98\x80", "\"Jos\xC3\xA9 \xF0\x9F\x98\x80\""}, // raw UTF-8
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""}, // a real U+FFFD stays raw
      {"a\xE2\x80\xA8z\xE2\x80\xA9", R"("a\u2028z\u2029")"},
      {"\xFF", R"("\ufffd")"},             // lone bad byte
      {"\x80", R"("\ufffd")"},             // stray continuation byte
      {"a\xE2\x82", R"("a\ufffd\ufffd")"}, // "€" cut short: one per byte
      {"\xE2\x82z", R"("\ufffd\ufffdz")"},
      {"\xC0\x80", R"("\ufffd\ufffd")"},                     // overlong NUL
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},           // encoded surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"}, // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},          // U+10FFFF itself
      {"C:\\Users\\Jos\xC3\xA9\\Downloads", R"("C:\\Users\\Jos)"
                                            "\xC3\xA9"
                                            R"(\\Downloads")"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(jsonString(row.in), row.want) << row.want;
}

// Keys are compared as unsigned bytes: Z (5A), a (61), z (7A), then é (C3 A9). A signed comparison
// would put é first, and one that ignores case would move Z next to z.
TEST(JsonWrite, ObjectKeysComeOutInUtf8ByteOrder) {
  struct Row {
    Object in;
    std::string want;
  } rows[] = {
      {{{"ok", false}, {"error", "Sesi\xC3\xB3n no v\xC3\xA1lida"}},
       "{\"error\":\"Sesi\xC3\xB3n no v\xC3\xA1lida\",\"ok\":false}"},
      {{{"received_dir", "C:\\r"}, {"ok", true}, {"name", "PC"}, {"lan", true}, {"ip", "::1"}},
       R"({"ip":"::1","lan":true,"name":"PC","ok":true,"received_dir":"C:\\r"})"},
      {{{"\xC3\xA9", 1}, {"z", 2}, {"Z", 3}, {"a", 4}}, "{\"Z\":3,\"a\":4,\"z\":2,\"\xC3\xA9\":1}"},
      {{}, "{}"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(compact(row.in), row.want);
}

// Sorted keys would give id, modified, name, size, type; the expected text keeps size before
// modified, as written.
TEST(JsonWrite, RecordsKeepDeclarationOrder) {
  Record file{
      {"id", "0a"}, {"name", "b.txt"}, {"size", 3}, {"modified", 17}, {"type", "text/plain"}};
  EXPECT_EQ(compact(file),
            R"({"id":"0a","name":"b.txt","size":3,"modified":17,"type":"text/plain"})");
  EXPECT_EQ(compact(Record{}), "{}");
}

// A default List prints null, also when nested in another list. One push_back() or a call to
// made() turns it into a real list. The argument of made(8) adds no elements, so the result is
// still [].
TEST(JsonWrite, UnmadeListIsNullAndMadeEmptyListIsEmpty) {
  List unmade;
  List grown;
  grown.push_back(Record{{"id", "x"}});
  struct Row {
    Value in;
    std::string want;
  } rows[] = {
      {Object{{"files", List{}}, {"ok", true}}, R"({"files":null,"ok":true})"},
      {Object{{"files", unmade}, {"ok", true}}, R"({"files":null,"ok":true})"},
      {Object{{"files", List::made()}, {"ok", true}}, R"({"files":[],"ok":true})"},
      {Object{{"files", List::made(8)}}, R"({"files":[]})"},
      {Object{{"files", grown}}, R"({"files":[{"id":"x"}]})"},
      {List{1, "two", nullptr, true, List{}}, R"([1,"two",null,true,null])"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(compact(row.in), row.want);
}

// The bare literal "text" must become a string and not true, although a pointer converts to bool.
// The numbers sit at the edges: 2^40 does not fit in 32 bits, and 4294967295 would turn into -1 if
// it passed through a signed 32-bit integer.
TEST(JsonWrite, ScalarsAndIntegerLimits) {
  struct Row {
    Value in;
    std::string want;
  } rows[] = {
      {nullptr, "null"},
      {Value{}, "null"},
      {true, "true"},
      {false, "false"},
      {0, "0"},
      {-1, "-1"},
      {std::int64_t{1} << 40, "1099511627776"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::uint32_t{4294967295u}, "4294967295"},
      {"text", R"("text")"},
      {std::string("s"), R"("s")"},
      {std::string_view("v"), R"("v")"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(compact(row.in), row.want) << row.want;
}

TEST(JsonWrite, ReplyBodyEndsWithOneLineFeed) {
  EXPECT_EQ(replyBody(Object{{"ok", false}, {"error", "Sesi\xC3\xB3n no v\xC3\xA1lida"}}),
            "{\"error\":\"Sesi\xC3\xB3n no v\xC3\xA1lida\",\"ok\":false}\n");
  EXPECT_EQ(replyBody(Object{{"offset", std::int64_t{5}}, {"ok", true}}),
            "{\"offset\":5,\"ok\":true}\n");
  // The string starts with text in it to show that appendCompact() keeps what is there and, unlike
  // replyBody(), adds no line feed.
  std::string out = "prefix:";
  appendCompact(out, Object{{"ok", true}});
  EXPECT_EQ(out, R"(prefix:{"ok":true})");
}

// Size, time and type are fixed, so two entries differ only in the three strings passed in.
Record entry(std::string id, std::string name, std::string path) {
  return {{"id", std::move(id)}, {"name", std::move(name)}, {"path", std::move(path)},
          {"size", 12},          {"modified", 1700000000},  {"type", "text/plain"}};
}

TEST(JsonWrite, IndentedLayoutMatchesTheStateFile) {
  const Record state{{"token", "00112233445566778899aabbccddeeff0011"},
                     {"files", List{entry("a1", "<a>.txt", "C:\\Users\\Jos\xC3\xA9\\a.txt"),
                                    entry("b2", "b", "/b")}}};
  EXPECT_EQ(indented(state), "{\n"
                             "  \"token\": \"00112233445566778899aabbccddeeff0011\",\n"
                             "  \"files\": [\n"
                             "    {\n"
                             "      \"id\": \"a1\",\n"
                             "      \"name\": \"\\u003ca\\u003e.txt\",\n"
                             "      \"path\": \"C:\\\\Users\\\\Jos\xC3\xA9\\\\a.txt\",\n"
                             "      \"size\": 12,\n"
                             "      \"modified\": 1700000000,\n"
                             "      \"type\": \"text/plain\"\n"
                             "    },\n"
                             "    {\n"
                             "      \"id\": \"b2\",\n"
                             "      \"name\": \"b\",\n"
                             "      \"path\": \"/b\",\n"
                             "      \"size\": 12,\n"
                             "      \"modified\": 1700000000,\n"
                             "      \"type\": \"text/plain\"\n"
                             "    }\n"
                             "  ]\n"
                             "}");
}

// A container with anything in it opens a line for each element, even a list of one number, while
// an empty one stays closed on the line of its key.
TEST(JsonWrite, IndentedEmptyContainersStayOnOneLine) {
  struct Row {
    Value in;
    std::string want;
  } rows[] = {
      {Record{{"token", ""}, {"files", List{}}}, "{\n  \"token\": \"\",\n  \"files\": null\n}"},
      {Object{{"a", List::made()}, {"b", Object{}}, {"c", Record{}}},
       "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": {}\n}"},
      {Object{}, "{}"},
      {List{1, List{2}}, "[\n  1,\n  [\n    2\n  ]\n]"},
      {"x", "\"x\""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(indented(row.in), row.want) << row.want;
}

} // namespace
} // namespace zuvo::json
