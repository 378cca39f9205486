/*
 * Checks how the token and the registry of offered files reach a JSON state file and come back.
 * The fixture gives each test a scratch folder with one state path in it. A test either calls
 * saveState and compares the exact bytes, or puts a state there and looks at what loadState
 * returns. Loading raises no error here: a missing or malformed file shows as an empty token with
 * no entries.
 */
#include "offered/state_file.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sys/stat.h>

namespace zuvo::offered {
namespace {

class StateFile : public ::testing::Test {
protected:
  void SetUp() override {
    // The random number keeps test processes that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("zuvo-state-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    state_ = dir_ / "state.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / name;
    // The unnamed stream is destroyed at the end of the statement, so the bytes are flushed before
    // the path is handed back.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  void writeState(const std::string& text) { std::ofstream(state_, std::ios::binary) << text; }
  std::string readState() {
    // An unreadable file reads as empty text, so the comparison in the test fails instead of a
    // missing value being dereferenced.
    auto t = platform::readWholeFile(state_);
    return t ? *t : "";
  }
  std::filesystem::path dir_, state_;
};

TEST_F(StateFile, EmptyRegistryIsWrittenAsNullWithMode0600) {
  saveState(state_, "abc", {});
  // An empty registry is null, not [], and no newline follows the last brace.
  EXPECT_EQ(readState(), "{\n  \"token\": \"abc\",\n  \"files\": null\n}");
  struct stat st {};
  ASSERT_EQ(::stat(state_.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode carries next to the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename(), "state.json") << "left-over temporary file";
}

TEST_F(StateFile, EntriesSortedByNameWithPathAndEscapes) {
  Registry reg;
  reg["b"] = SendFile{"b", "zeta<&>.txt", "/x/zeta", 5, 100, "text/plain"};
  reg["a"] = SendFile{"a", "alpha.txt", "/x/alpha", 7, 200, "text/plain"};
  saveState(state_, "tok", reg);
  EXPECT_EQ(readState(), "{\n"
                         "  \"token\": \"tok\",\n"
                         "  \"files\": [\n"
                         "    {\n"
                         "      \"id\": \"a\",\n"
                         "      \"name\": \"alpha.txt\",\n"
                         "      \"path\": \"/x/alpha\",\n"
                         "      \"size\": 7,\n"
                         "      \"modified\": 200,\n"
                         "      \"type\": \"text/plain\"\n"
                         "    },\n"
                         "    {\n"
                         "      \"id\": \"b\",\n"
                         "      \"name\": \"zeta\\u003c\\u0026\\u003e.txt\",\n"
                         "      \"path\": \"/x/zeta\",\n"
                         "      \"size\": 5,\n"
                         "      \"modified\": 100,\n"
                         "      \"type\": \"text/plain\"\n"
                         "    }\n"
                         "  ]\n"
                         "}");
}

TEST_F(StateFile, LoadRefreshesEntriesAndSkipsGoneOnes) {
  const auto kept = file("kept.bin", "12345");
  std::filesystem::create_directories(dir_ / "folder");
  Registry reg;
  // The stored size and time of 1 disagree with the 5-byte file just written, so refreshed values
  // can be told from saved ones.
  reg["k"] =
      SendFile{"k", "kept.bin", platform::pathToUtf8(kept), 1, 1, "application/octet-stream"};
  reg["g"] = SendFile{"g", "gone.bin", platform::pathToUtf8(dir_ / "gone.bin"), 1, 1, "x/y"};
  reg["d"] = SendFile{"d", "folder", platform::pathToUtf8(dir_ / "folder"), 1, 1, "x/y"};
  saveState(state_, "tok", reg);
  const LoadedState loaded = loadState(state_);
  EXPECT_EQ(loaded.token, "tok");
  ASSERT_EQ(loaded.files.size(), 1u);
  const SendFile& f = loaded.files.at("k");
  EXPECT_EQ(f.Size, 5);
  // Unix second 1600000000 lies in September 2020, so the stored 1 fails this check and the time
  // of a new file passes.
  EXPECT_GT(f.ModUnix, 1600000000);
  EXPECT_EQ(f.Name, "kept.bin");
  EXPECT_EQ(f.Type, "application/octet-stream");
}

TEST_F(StateFile, LoadTable) {
  // Rows with entries need a real file, because loading skips entries whose path is gone.
  const std::string p = platform::pathToUtf8(file("f.txt", "abc"));
  struct Row {
    std::string what, text, token;
    std::size_t entries;
  } rows[] = {
      {"token only", R"({"token":"t1"})", "t1", 0},
      {"empty token kept", R"({"token":"","files":null})", "", 0},
      {"syntax error", R"({"token":"t1",)", "", 0},
      {"size as string", R"({"token":"t1","files":[{"id":"a","path":")" + p + R"(","size":"3"}]})",
       "", 0},
      {"trailing garbage", R"({"token":"t1"} x)", "", 0},
      {"unknown keys ignored", R"({"token":"t1","extra":[1,2]})", "t1", 0},
      {"duplicate ids: one entry",
       R"({"token":"t1","files":[{"id":"a","name":"one","path":")" + p +
           R"("},{"id":"a","name":"two","path":")" + p + R"("}]})",
       "t1", 1},
  };
  // A fault anywhere voids the whole file: in the row with size "3" the token t1 is well formed,
  // yet an empty token is expected.
  for (const auto& r : rows) {
    writeState(r.text);
    const LoadedState loaded = loadState(state_);
    EXPECT_EQ(loaded.token, r.token) << r.what;
    EXPECT_EQ(loaded.files.size(), r.entries) << r.what;
  }
  // This needs the row with duplicate ids to stay last, as its text is still in the state file. Of
  // two entries with id a, the later one wins.
  EXPECT_EQ(loadState(state_).files.at("a").Name, "two");
  EXPECT_EQ(loadState(dir_ / "missing.json").token, "");
}

} // namespace
} // namespace zuvo::offered
