/*
 * Checks the JSON form of the saved texts and what TextStore accepts when it loads such a file.
 * The writer is compared as exact text. The loader is given files with unsound entries, too many
 * entries, an unknown origin, or no file at all, and is judged through list(), which gives the
 * newest entry first although the file holds the oldest first.
 */
#include "support/scratch.hpp"
#include "texts/text_rules.hpp"
#include "texts/text_store.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zuvo::texts {
namespace {

TEST(TextStore, FileLayout) {
  std::deque<TextEntry> texts = {{"a1", "<b>&", "iphone", 1700000000},
                                 {"b2", "línea\notra", "", 1700000001}};
  EXPECT_EQ(textsFileText(7, texts), "{\n"
                                     "  \"revision\": 7,\n"
                                     "  \"texts\": [\n"
                                     "    {\n"
                                     "      \"id\": \"a1\",\n"
                                     "      \"text\": \"\\u003cb\\u003e\\u0026\",\n"
                                     "      \"from\": \"iphone\",\n"
                                     "      \"time\": 1700000000\n"
                                     "    },\n"
                                     "    {\n"
                                     "      \"id\": \"b2\",\n"
                                     "      \"text\": \"línea\\notra\",\n"
                                     "      \"from\": \"\",\n"
                                     "      \"time\": 1700000001\n"
                                     "    }\n"
                                     "  ]\n"
                                     "}");
  // With no texts the array closes on its own line.
  EXPECT_EQ(textsFileText(0, {}), "{\n  \"revision\": 0,\n  \"texts\": []\n}");
}

// A file edited by hand or left by another version: entries with no id or no text are left out,
// an origin the page does not name becomes unknown, and only the newest hundred are kept.
TEST(TextStore, LoadTakesWhatIsSound) {
  platform::testing::ScratchDir dir;
  std::string file = R"({"revision": 250, "texts": [)";
  file += R"({"id": "first", "text": "hola", "from": "pc", "time": 5})";
  // With "first" this makes 101 sound entries, one over the limit, so the oldest must go and t0
  // becomes the last. These entries carry no time and are still accepted.
  for (int i = 0; i < 100; ++i)
    file += R"(, {"id": "t)" + std::to_string(i) + R"(", "text": "n", "from": "pc"})";
  // Unsound entries must be dropped before the limit is applied. Cutting the 103 entries to the
  // newest hundred first would leave only 98 sound ones, from t2 on.
  file += R"(, {"id": "", "text": "no id"}, {"id": "x", "text": ""}]})";
  std::ofstream(dir / "texts.json", std::ios::binary) << file;

  TextStore store;
  store.load(dir / "texts.json");
  const auto listing = store.list();
  EXPECT_EQ(listing.revision, 250);
  ASSERT_EQ(listing.newestFirst.size(), kMaxTexts);
  EXPECT_EQ(listing.newestFirst.front().ID, "t99");
  EXPECT_EQ(listing.newestFirst.back().ID, "t0");

  // Loading a file that does not exist must simply return; nothing about the store is checked
  // afterwards.
  store.load(dir / "missing.json");
  std::ofstream(dir / "one.json", std::ios::binary)
      << R"({"revision": 1, "texts": [{"id": "odd", "text": "hola", "from": "\u001b[31m"}]})";
  // A fresh store keeps the hundred entries loaded above out of this count. The JSON escape in the
  // origin becomes a real escape character once parsed.
  TextStore one;
  one.load(dir / "one.json");
  ASSERT_EQ(one.list().newestFirst.size(), 1u);
  EXPECT_EQ(one.list().newestFirst[0].From, "");
}

} // namespace
} // namespace zuvo::texts
