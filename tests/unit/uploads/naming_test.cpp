/*
 * Checks how the text of identifiers and file names is cleaned, then how a free name is searched
 * for in a folder. The first group of tests works on strings alone, each as a table of inputs and
 * expected results. The second uses a real temporary folder, made afresh for each test, because
 * files, folders and links on disk decide the outcome there. The two meet in the extension split,
 * which fixes where the number goes in a name already taken.
 */
#include "platform/platform.hpp"
#include "uploads/naming.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace zuvo::uploads {
namespace {

// Characters other than ASCII letters, digits, '-' and '_' are dropped, not replaced, and the
// result is cut to 80, so 100 letters come out as 80. Input with nothing usable gives an empty
// identifier. No row is a device name, so both settings of the flag must agree.
TEST(CleanUploadID, Table) {
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  const std::string hex100(100, 'a');
  struct Row {
    std::string in, want;
  } rows[] = {
      {hex32, hex32},
      {"ab/../cd", "abcd"},
      {"\xC3\xB1"
       "and\xC3\xBA-01",
       "and-01"}, // ñandú-01
      {hex100, std::string(80, 'a')},
      {"../..", ""},
      {"", ""},
      {"A-Z_z\xFF"
       "9",
       "A-Z_z9"},
      {"C:\\x y", "Cxy"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(cleanUploadID(r.in, false), r.want) << r.in;
    EXPECT_EQ(cleanUploadID(r.in, true), r.want) << r.in;
  }
}

// The identifier names "<id>.json" and "<id>.part": where devices are reserved, one that names
// a device gets the "_" of received names; elsewhere it stays. Once cleaned it stays as it is.
TEST(CleanUploadID, DeviceNamesWhereDevicesAreReserved) {
  // The device check looks at the cleaned text, not at the input. "CON." loses its dot and becomes
  // the device CON, while "CON.txt" becomes "CONtxt", which is no device. The superscript in the
  // COM row is dropped too, leaving a plain "COM".
  struct Row {
    std::string in, plain, reserved;
  } rows[] = {
      {"CON", "CON", "_CON"},        {"nul", "nul", "_nul"},
      {"Aux", "Aux", "_Aux"},        {"PRN", "PRN", "_PRN"},
      {"COM1", "COM1", "_COM1"},     {"lpt9", "lpt9", "_lpt9"},
      {"CON.", "CON", "_CON"},       {"L.P.T.1", "LPT1", "_LPT1"},
      {"NUL\\x", "NULx", "NULx"},    {"CON.txt", "CONtxt", "CONtxt"},
      {"COM10", "COM10", "COM10"},   {"CONSOLE", "CONSOLE", "CONSOLE"},
      {"COM\xC2\xB9", "COM", "COM"}, {"_CON", "_CON", "_CON"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(cleanUploadID(r.in, false), r.plain) << r.in;
    const std::string id = cleanUploadID(r.in, true);
    EXPECT_EQ(id, r.reserved) << r.in;
    EXPECT_EQ(cleanUploadID(id, true), id) << r.in;
  }
}

// Only the last path element survives. A single letter with a colon is cut off as a drive, so
// "x:y.txt" gives "y.txt", but "re:" is ordinary text and its colon becomes "_". A server and
// share with nothing behind them hold no file name and give "archivo". Dot names pass unchanged
// here; the search for a free name deals with them.
TEST(CleanName, Table) {
  struct Row {
    std::string in, want;
  } rows[] = {
      {"C:\\Fotos\\viaje\\foto.jpg", "foto.jpg"},
      {"a/b/foto.jpg", "foto.jpg"},
      {"dir\\", "dir"},
      {"x:y.txt", "y.txt"},
      {"re: informe?.pdf", "re_ informe_.pdf"},
      {"a\tb\nc.txt", "a_b_c.txt"},
      {"<>:\"|?*.txt", "_______.txt"},
      {"Café menú.pdf", "Café menú.pdf"},
      {"foto \xF0\x9F\x98\x80.jpg", "foto \xF0\x9F\x98\x80.jpg"},
      {"bad\xFFname", "bad\xEF\xBF\xBDname"},
      {"del\x7F", "del\x7F"},
      {"", "archivo"},
      {"///", "archivo"},
      {"\\\\\\", "archivo"},
      {"C:", "archivo"},
      {"C:\\", "archivo"},
      {"//server/share", "archivo"},
      {"\\\\server\\share\\", "archivo"},
      {"\\\\server\\share\\doc.txt", "doc.txt"},
      {"\\\\?\\C:\\x\\y.txt", "y.txt"},
      {"\\\\.\\UNC\\host\\share", "archivo"},
      {"//./pipe", "archivo"},
      {".", "."},
      {"..", ".."},
      {" trailing. ", " trailing. "},
  };
  for (const auto& r : rows)
    EXPECT_EQ(cleanName(r.in), r.want) << r.in;
}

// The cut is at the last dot, which goes with the extension, so stem plus ext gives the input back
// in every row.
TEST(SplitExtension, Table) {
  struct Row {
    std::string in, stem, ext;
  } rows[] = {
      {"archive.tar.gz", "archive.tar", ".gz"},
      {".profile", "", ".profile"},
      {"notes.", "notes", "."},
      {"README", "README", ""},
      {".", "", "."},
      {"..", ".", "."},
  };
  for (const auto& r : rows) {
    const auto [stem, ext] = splitExtension(r.in);
    EXPECT_EQ(stem, r.stem) << r.in;
    EXPECT_EQ(ext, r.ext) << r.in;
  }
}

// What counts is the text before the first dot, without trailing spaces but with leading ones:
// "AUX .jpg" is a device and " CON.txt" is not. COM and LPT need exactly one digit after them,
// superscripts included.
TEST(AvoidDeviceName, PrefixesReservedDeviceNamesWhereTheyAreReserved) {
  struct Row {
    std::string in, want;
  } rows[] = {
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Nul.tar.gz", "_Nul.tar.gz"},
      {"prn.", "_prn."},
      {"AUX .jpg", "_AUX .jpg"},
      {"com1.jpg", "_com1.jpg"},
      {"COM9", "_COM9"},
      {"lpt0.txt", "_lpt0.txt"},
      {"LPT\xC2\xB9.txt", "_LPT\xC2\xB9.txt"}, // LPT¹
      {"com\xC2\xB3", "_com\xC2\xB3"},         // com³
      {"CONFIG.SYS", "CONFIG.SYS"},
      {"console.log", "console.log"},
      {"COM10.txt", "COM10.txt"},
      {"LPT", "LPT"},
      {"COMA.txt", "COMA.txt"},
      {"com\xC2\xB4", "com\xC2\xB4"}, // com´: not a digit
      {"x.CON", "x.CON"},
      {" CON.txt", " CON.txt"},
      {".con", ".con"},
      {"foto.jpg", "foto.jpg"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(avoidDeviceName(r.in, true), r.want) << r.in;
    EXPECT_EQ(avoidDeviceName(r.in, false), r.in) << r.in;
  }
}

class UniquePath : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zuvo-unique-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The same seed and test name give the same path again, so anything an earlier run left there
    // has to go first.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void touch(const std::string& name) { std::ofstream(dir_ / platform::pathFromUtf8(name)) << "x"; }
  // The result is relative to the folder, so a choice outside it would show up as a path with
  // "..".
  std::string chosen(const std::string& name) {
    auto p = uniquePath(dir_, name);
    EXPECT_TRUE(p.has_value()) << name;
    return p ? platform::pathToUtf8(p->lexically_relative(dir_)) : "";
  }
  std::filesystem::path dir_;
};

TEST_F(UniquePath, NumbersTakenNamesAndFillsGaps) {
  EXPECT_EQ(chosen("foto.jpg"), "foto.jpg");
  touch("foto.jpg");
  touch("foto (2).jpg");
  EXPECT_EQ(chosen("foto.jpg"), "foto (3).jpg");
  // With "foto.jpg" and "foto (3).jpg" taken, the answer must be 2: the lowest free number, not
  // one past the highest.
  std::filesystem::remove(dir_ / "foto (2).jpg");
  touch("foto (3).jpg");
  EXPECT_EQ(chosen("foto.jpg"), "foto (2).jpg");
  for (const char* n : {"archive.tar.gz", ".profile", "notes.", "README"})
    touch(n);
  // A folder occupies its name just as a file does.
  std::filesystem::create_directory(dir_ / "carpeta.d");
  EXPECT_EQ(chosen("archive.tar.gz"), "archive.tar (2).gz");
  EXPECT_EQ(chosen(".profile"), " (2).profile");
  EXPECT_EQ(chosen("notes."), "notes (2).");
  EXPECT_EQ(chosen("README"), "README (2)");
  EXPECT_EQ(chosen("carpeta.d"), "carpeta (2).d");
}

// No move that refuses to replace can take a link's place, whether its target is there or not.
TEST_F(UniquePath, LinksCountAsTakenWhereverTheyPoint) {
  touch("real.txt");
  struct Row {
    const char* name;
    const char* target;
  } rows[] = {
      {"dangling.jpg", "gone.jpg"},
      {"to-file.jpg", "real.txt"},
      {"to-folder.jpg", "."},
      {"loop.jpg", "loop.jpg"},
  };
  // A check that followed links would find nothing behind the dangling one and take its name for
  // free, and would fail on the loop.
  for (const auto& r : rows) {
    ASSERT_EQ(::symlink(r.target, (dir_ / r.name).c_str()), 0) << r.name;
    const auto [stem, ext] = splitExtension(r.name);
    EXPECT_EQ(chosen(r.name), stem + " (2)" + ext);
  }
}

// Numbers below the start are not looked at: from 7 the answer is 7 although the plain name is
// free. Starts 0 and 1 both mean the plain name, and a start above kMaxCandidates finds nothing.
TEST_F(UniquePath, SearchGoesOnFromTheNumberGiven) {
  touch("foto (3).jpg");
  struct Row {
    std::int64_t from;
    const char* want;
    std::int64_t number;
  } rows[] = {{1, "foto.jpg", 1},
              {0, "foto.jpg", 1},
              {2, "foto (2).jpg", 2},
              {3, "foto (4).jpg", 4},
              {7, "foto (7).jpg", 7}};
  for (const auto& r : rows) {
    auto free = freeNameFrom(dir_, "foto.jpg", r.from);
    ASSERT_TRUE(free) << r.from;
    EXPECT_EQ(free->path, dir_ / r.want) << r.from;
    EXPECT_EQ(free->number, r.number) << r.from;
  }
  EXPECT_FALSE(freeNameFrom(dir_, "foto.jpg", kMaxCandidates + 1));
}

// Both names exist as folders, so a number is added. ".." splits into "." and ".", which gives ".
// (2).", an ordinary name inside the folder.
TEST_F(UniquePath, DotNamesNeverLeaveTheFolder) {
  EXPECT_EQ(chosen("."), " (2).");
  EXPECT_EQ(chosen(".."), ". (2).");
}

// Nothing exists under a missing folder, so the first name counts as free and the search does not
// create the folder.
TEST_F(UniquePath, MissingFolderGivesThePlainName) {
  auto p = uniquePath(dir_ / "missing", "foto.jpg");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, dir_ / "missing" / "foto.jpg");
}

TEST_F(UniquePath, StatusErrorOtherThanNotFoundGivesUp) {
  // A name longer than the file system allows for one element fails with ENAMETOOLONG.
  auto p = uniquePath(dir_, std::string(300, 'n') + ".txt");
  EXPECT_FALSE(p);
}

} // namespace
} // namespace zuvo::uploads
