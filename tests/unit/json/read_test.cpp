/*
 * Checks the decoding of JSON text into plain structs. Each struct has a fieldsOf function that
 * ties key names to the addresses of its members, and the decoder writes through those.
 * decodeFirst reads one value from text or from a stream of pieces and ignores what follows it,
 * while decodeWhole demands that nothing but white space follows. The tests separate two kinds of
 * failure: broken JSON fills nothing, while a value of the wrong type still lets the other fields
 * be filled.
 */
#include "json/read.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace zuvo::json {
namespace {

// The shape of an upload record.
struct Meta {
  std::string ID, Name;
  std::int64_t Size = 0;
  std::string Type;
  std::int64_t Modified = 0, Created = 0;
  bool Flag = false;
};

// The result points into m, so m must outlive the decode call. The pointer's type decides which
// JSON type the key accepts.
Fields fieldsOf(Meta& m) {
  return {{"id", &m.ID},     {"name", &m.Name},         {"size", &m.Size},
          {"type", &m.Type}, {"modified", &m.Modified}, {"created", &m.Created},
          {"flag", &m.Flag}};
}

// The shape of the state file, with a list of records.
struct Entry {
  std::string ID, Name, Path;
  std::int64_t Size = 0;
};
struct State {
  std::string Token;
  std::vector<Entry> Files;
};

Fields fieldsOf(Entry& e) {
  return {{"id", &e.ID}, {"name", &e.Name}, {"path", &e.Path}, {"size", &e.Size}};
}

Fields fieldsOf(State& s) {
  // The list gets a function rather than ready-made fields, because an entry has no address until
  // the decoder has created it.
  return {{"token", &s.Token}, {"files", listOf(s.Files, [](Entry& e) { return fieldsOf(e); })}};
}

TEST(JsonRead, FillsFieldsByNameInAnyCase) {
  struct Row {
    std::string in;
    std::string id, name;
    std::int64_t size;
  } rows[] = {
      {R"({"id":"a","name":"b.jpg","size":12})", "a", "b.jpg", 12},
      {R"({"ID":"a","Name":"b","SIZE":3})", "a", "b", 3}, // any letter case
      {R"({"iD":"x","id":"y"})", "y", "", 0},             // later key wins
      {R"({"id":"y","iD":"x"})", "x", "", 0},
      {R"({"unknown":[1,{"deep":[true,null]}],"id":"k","x":{}})", "k", "", 0},
      {R"({"size":-9223372036854775808})", "", "", std::numeric_limits<std::int64_t>::min()},
      {R"({"size":9223372036854775807})", "", "", std::numeric_limits<std::int64_t>::max()},
      {R"({"size":-0})", "", "", 0},
      {" \t\r\n{\"id\":\"w\"} \n", "w", "", 0}, // white space around
      {R"({"name":"a\"b\\c\/d\u00e9\n"})", "", "a\"b\\c/d\xC3\xA9\n", 0},
      {R"({"name":"\u003cb\u003e \ud83d\ude00"})", "", "<b> \xF0\x9F\x98\x80", 0},
      {R"({"s\u0069ze":7})", "", "", 7},                     // an escaped key
      {"{\"\xC5\xBFize\":5,\"\xE2\x84\xAA\":1}", "", "", 5}, // U+017F folds to s
      {"null", "", "", 0},                                   // null fills nothing
      {"{}", "", "", 0},
      {"{\"\xFF\":1,\"id\":\"a\"}", "a", "", 0}, // a bad byte in a key
  };
  for (const auto& row : rows) {
    // A new record for each row, so a field the text does not mention must still hold its default.
    Meta m;
    auto r = decodeFirst(row.in, fieldsOf(m));
    ASSERT_TRUE(r) << row.in << ": " << r.error().text;
    EXPECT_EQ(m.ID, row.id) << row.in;
    EXPECT_EQ(m.Name, row.name) << row.in;
    EXPECT_EQ(m.Size, row.size) << row.in;
  }
}

TEST(JsonRead, NullKeepsTheFieldAsItWas) {
  Meta m;
  m.ID = "kept";
  m.Size = 9;
  m.Flag = true;
  ASSERT_TRUE(decodeFirst(R"({"id":null,"size":null,"flag":null,"name":"n"})", fieldsOf(m)));
  EXPECT_EQ(m.ID, "kept");
  EXPECT_EQ(m.Size, 9);
  EXPECT_TRUE(m.Flag);
  EXPECT_EQ(m.Name, "n");
}

// A number must be written as a plain integer, so even 1.0 is refused. 18446744073709551616 is 2
// to the 64th and would wrap to 0 in unchecked 64-bit arithmetic, passing as a valid size.
TEST(JsonRead, WrongTypesFail) {
  const char* rows[] = {
      R"({"size":"12"})", // a string for a number
      R"({"size":1.0})",  // a fraction
      R"({"size":1e3})",  // an exponent
      R"({"size":1E3})",
      R"({"size":9223372036854775808})", // one past the signed range
      R"({"size":-9223372036854775809})",
      R"({"size":18446744073709551616})",
      R"({"size":123456789012345678901234567890})",
      R"({"size":true})",
      R"({"size":{}})",
      R"({"size":[]})",
      R"({"id":12})", // a number for a string
      R"({"id":false})",
      R"({"id":["a"]})",
      R"({"id":{"a":1}})",
      R"({"flag":"true"})",
      R"({"flag":1})",
      R"("text")", // not an object at the top
      R"(12)",
      R"(true)",
      R"([{"id":"a"}])",
  };
  for (const char* row : rows) {
    Meta m;
    EXPECT_FALSE(decodeFirst(row, fieldsOf(m))) << row;
  }
}

TEST(JsonRead, AMismatchStillFillsTheOtherFields) {
  Meta m;
  // There are two mismatches here: "size" and then "Id", which matches id in another case. The
  // error names the first, and the second leaves the "abc" already stored.
  auto r = decodeFirst(R"({"id":"abc","size":"12","name":"n","Id":5})", fieldsOf(m));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("\"size\""), std::string::npos) << r.error().text;
  EXPECT_EQ(m.ID, "abc");
  EXPECT_EQ(m.Name, "n");
  EXPECT_EQ(m.Size, 0);
}

TEST(JsonRead, TextThatIsNotJsonFillsNothing) {
  const char* rows[] = {
      "",
      "   ",
      R"({"id":"abc")",
      R"({"id":"abc",)",
      R"({"id":"abc" "name":"x"})",
      R"({'id':'abc'})",
      R"({"id":"abc",})",     // trailing comma
      R"({"id":"abc"/*c*/})", // comment
      "{\"id\":\"a\x01\"}",   // raw control character in a string
      R"({"id":"\x"})",       // unknown escape
      R"({"id":"\u12"})",
      R"({"size":01})",
      R"({"size":+1})",
      R"({"size":1.})",
      "\xEF\xBB\xBF{\"id\":\"a\"}", // byte order mark
      "nul",
      "tru",
  };
  for (const char* row : rows) {
    Meta m;
    EXPECT_FALSE(decodeFirst(row, fieldsOf(m))) << row;
    // Several rows hold a complete "id" before the error, so the syntax of the whole value has to
    // be checked before a field is written.
    EXPECT_EQ(m.ID, "") << row;
  }
}

TEST(JsonRead, OnlyTheFirstValueIsRead) {
  using namespace std::string_literals;
  const std::string rows[] = {
      R"({"id":"first"}{"id":"second"})", R"({"id":"first"} garbage)",  R"({"id":"first"}])",
      "{\"id\":\"first\"}\n\x00\xFF"s,    R"( {"id":"first"}   [1, 2)",
  };
  for (const auto& row : rows) {
    Meta m;
    ASSERT_TRUE(decodeFirst(row, fieldsOf(m))) << row;
    EXPECT_EQ(m.ID, "first") << row;
  }
  Meta m;
  EXPECT_TRUE(decodeFirst("nullx", fieldsOf(m))); // a literal ends where its letters do
  EXPECT_FALSE(decodeFirst("12x", fieldsOf(m)));  // a number ends too, but is no record
}

// The same trailing text that decodeFirst ignores is an error here, and the good value in front of
// it is not stored either.
TEST(JsonRead, WholeTextMustBeOneValue) {
  Meta m;
  EXPECT_TRUE(decodeWhole(" {\"id\":\"a\"} \r\n\t", fieldsOf(m)));
  EXPECT_EQ(m.ID, "a");
  for (const char* row : {R"({"id":"a"}x)", R"({"id":"a"}{})", "", " "}) {
    Meta n;
    EXPECT_FALSE(decodeWhole(row, fieldsOf(n))) << row;
    EXPECT_EQ(n.ID, "") << row;
  }
}

// A limit equal to the length is enough. One byte less loses the closing brace, which makes the
// text incomplete, so nothing is filled. A limit of 0 means no bytes, not no limit.
TEST(JsonRead, TheLimitCutsOffAValue) {
  const std::string body = R"({"id":"abc","size":5})"; // 21 bytes
  struct Row {
    std::size_t limit;
    bool ok;
  } rows[] = {{body.size(), true},
              {body.size() + 1, true},
              {body.size() - 1, false},
              {0, false},
              {1, false}};
  for (const auto& row : rows) {
    Meta m;
    EXPECT_EQ(decodeFirst(body, fieldsOf(m), row.limit).has_value(), row.ok) << row.limit;
    EXPECT_EQ(m.Size, row.ok ? 5 : 0) << row.limit;
    EXPECT_EQ(m.ID, row.ok ? "abc" : "") << row.limit;
  }
}

TEST(JsonRead, InvalidUtf8BecomesReplacementCharacters) {
  struct Row {
    std::string in, want;
  } rows[] = {
      {"{\"name\":\"a\xFF"
       "b\"}",
       "a\xEF\xBF\xBD"
       "b"},
      {"{\"name\":\"\xE2\x82\"}", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // cut short: per byte
      {"{\"name\":\"\xC0\x80\"}", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"{\"name\":\"Jos\xC3\xA9\"}", "Jos\xC3\xA9"},
      {R"({"name":"\ud800"})", "\xEF\xBF\xBD"},   // lone leading surrogate
      {R"({"name":"\udc00x"})", "\xEF\xBF\xBDx"}, // lone trailing one
      {R"({"name":"\ud800\u0041"})", "\xEF\xBF\xBD"
                                     "A"},
      {R"({"name":"\uD83D\uDE00"})", "\xF0\x9F\x98\x80"},
      {R"({"name":"\ud800\ud800\udc00"})", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {R"({"name":"\\ud800"})", "\\ud800"}, // no escape at all
  };
  for (const auto& row : rows) {
    Meta m;
    ASSERT_TRUE(decodeFirst(row.in, fieldsOf(m))) << row.in;
    EXPECT_EQ(m.Name, row.want) << row.in;
  }
}

TEST(JsonRead, DecodesAListOfRecords) {
  State s;
  ASSERT_TRUE(decodeWhole(R"({
  "token": "t0",
  "files": [
    {"id": "a", "name": "one", "path": "C:\\one", "size": 1, "modified": 17, "type": "x"},
    {"ID": "b", "Name": "two", "extra": {"nested": [1, 2]}},
    null
  ]
})",
                          fieldsOf(s)));
  EXPECT_EQ(s.Token, "t0");
  // The null entry still counts as a record, with its fields at their defaults.
  ASSERT_EQ(s.Files.size(), 3u);
  EXPECT_EQ(s.Files[0].ID, "a");
  EXPECT_EQ(s.Files[0].Path, "C:\\one");
  EXPECT_EQ(s.Files[0].Size, 1);
  EXPECT_EQ(s.Files[1].ID, "b");
  EXPECT_EQ(s.Files[1].Name, "two");
  EXPECT_EQ(s.Files[2].ID, "");

  State t;
  ASSERT_TRUE(decodeWhole(R"({"token":"x"})", fieldsOf(t))); // no "files": no entries
  EXPECT_EQ(t.Token, "x");
  EXPECT_TRUE(t.Files.empty());
  // Unlike a string or number, which null leaves unchanged, a list is emptied by it.
  ASSERT_TRUE(decodeWhole(R"({"files":[{"id":"a"}],"files":null})", fieldsOf(t)));
  EXPECT_TRUE(t.Files.empty());
  // A repeated list replaces the earlier one instead of adding to it.
  ASSERT_TRUE(decodeWhole(R"({"files":[{"id":"a"}],"files":[{"id":"b"}]})", fieldsOf(t)));
  ASSERT_EQ(t.Files.size(), 1u);
  EXPECT_EQ(t.Files[0].ID, "b");
}

TEST(JsonRead, AWrongTypeInsideTheListFails) {
  const char* rows[] = {
      R"({"token":"t","files":[{"id":"a","size":"12"}]})",
      R"({"token":"t","files":[{"id":"a"},"b"]})",
      R"({"token":"t","files":[[]]})",
      R"({"token":"t","files":{"id":"a"}})",
      R"({"token":"t","files":"none"})",
      R"({"token":7,"files":null})",
  };
  for (const char* row : rows) {
    State s;
    EXPECT_FALSE(decodeWhole(row, fieldsOf(s))) << row;
  }
}

// An unknown value is still parsed to find its end, so its depth matters even though nothing is
// stored.
TEST(JsonRead, DeepNestingInUnknownKeysIsSkipped) {
  std::string deep = R"({"id":"a","x":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  Meta m;
  ASSERT_TRUE(decodeFirst(deep, fieldsOf(m)));
  EXPECT_EQ(m.ID, "a");
  // The outer object is a level too: with 10000 arrays inside it, the depth is 10001.
  std::string tooDeep = "{\"x\":" + std::string(10000, '[') + std::string(10000, ']') + "}";
  EXPECT_FALSE(
      decodeFirst(tooDeep, fieldsOf(m))); // beyond the 10000 levels earlier versions accepted
}

// A body handed over in pieces of a fixed size, counting what was asked of it.
class PieceReader {
public:
  PieceReader(std::string data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}
  // The returned function refers to this reader, which must outlive it. It returns 0 once the data
  // is used up.
  ReadSome reads() {
    return [this](std::span<char> buf) -> Result<std::size_t> {
      // Bounded by the caller's buffer, the piece size and what is left, so small pieces force the
      // decoder to resume in the middle of a token.
      const std::size_t n = std::min({buf.size(), piece_, data_.size() - pos_});
      std::copy_n(data_.data() + pos_, n, buf.data());
      pos_ += n;
      return n;
    };
  }
  std::size_t consumed() const { return pos_; }

private:
  std::string data_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

TEST(JsonRead, BodyIsReadInPiecesAndNeverPastTheLimit) {
  // Every split point, also inside escapes and multi-byte characters.
  const std::string body = R"({"id":"\ud83d\ude00\ud800","name":"Jos)"
                           "\xC3\xA9\xFF"
                           R"(","size":123456})";
  for (std::size_t piece = 1; piece <= body.size(); ++piece) {
    // A second object follows, so the decoder has to stop by itself at the end of the first.
    PieceReader reader(body + R"({"id":"next"})", piece);
    Meta m;
    ASSERT_TRUE(decodeFirst(reader.reads(), fieldsOf(m), 1 << 20)) << piece;
    EXPECT_EQ(m.ID, "\xF0\x9F\x98\x80\xEF\xBF\xBD") << piece;
    EXPECT_EQ(m.Name, "Jos\xC3\xA9\xEF\xBF\xBD") << piece;
    EXPECT_EQ(m.Size, 123456) << piece;
  }

  const std::string big = R"({"id":"a","pad":")" + std::string(100000, 'x') + R"("})";
  PieceReader limited(big, 4096);
  Meta m;
  EXPECT_FALSE(decodeFirst(limited.reads(), fieldsOf(m), 1000));
  // The pieces are up to 4096 bytes, so stopping at exactly 1000 means the buffer offered is cut
  // down to what the limit still allows.
  EXPECT_EQ(limited.consumed(), 1000u);
  EXPECT_EQ(m.ID, "");

  // Without a limit argument the same text decodes, and the tail after it does no harm.
  PieceReader unlimited(big + "tail", 4096);
  ASSERT_TRUE(decodeFirst(unlimited.reads(), fieldsOf(m)));
  EXPECT_EQ(m.ID, "a");
  EXPECT_LT(unlimited.consumed(), big.size() + 4096);
}

TEST(JsonRead, AFailingBodyFails) {
  bool sent = false;
  // The first call hands over an unfinished object and the next one fails. The reader's own error
  // must come through, not a complaint about incomplete JSON.
  const ReadSome brokenAfterAPart = [&sent](std::span<char> buf) -> Result<std::size_t> {
    if (sent)
      return fail("connection reset");
    sent = true;
    const std::string_view part = R"({"id":"a")";
    // Relies on the decoder offering a buffer of at least these 9 bytes.
    std::copy_n(part.data(), part.size(), buf.data());
    return part.size();
  };
  Meta m;
  auto r = decodeFirst(brokenAfterAPart, fieldsOf(m));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "connection reset");
  EXPECT_EQ(m.ID, "");
}

} // namespace
} // namespace zuvo::json
