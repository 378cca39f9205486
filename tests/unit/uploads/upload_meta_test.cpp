/*
 * Checks where an upload's record lies on disk, the exact bytes and mode it is written with, and
 * which texts are read back or refused. Paths are compared without touching the disk. The other
 * tests use a scratch folder as both upload folders, going through writeMeta and readMeta or
 * planting raw text at metaPath for readMeta to parse.
 */
#include "platform/platform.hpp"
#include "support/scratch.hpp"
#include "uploads/upload_meta.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zuvo::uploads {
namespace {

using platform::testing::ScratchDir;

TEST(UploadMeta, PathsLieInThePartialFolder) {
  const UploadDirs dirs{"/p", "/r"};
  EXPECT_EQ(metaPath(dirs, "a-1_B"), std::filesystem::path("/p/a-1_B.json"));
  EXPECT_EQ(partPath(dirs, "a-1_B"), std::filesystem::path("/p/a-1_B.part"));
  EXPECT_EQ(metaPath(dirs, ""), std::filesystem::path("/p/.json"));
}

TEST(UploadMeta, WrittenCompactInDeclarationOrderWithMode0600) {
  ScratchDir scratch;
  const UploadDirs dirs{scratch.path(), scratch.path()};
  const UploadMeta m{.ID = "x1",
                     .Name = "<a & b>.jpg",
                     .Size = 12,
                     .Type = "image/jpeg",
                     .Modified = 1700000000123,
                     .Created = 1700000000};
  ASSERT_TRUE(writeMeta(dirs, m));
  EXPECT_EQ(platform::readWholeFile(metaPath(dirs, "x1")).value_or(""),
            R"({"id":"x1","name":"\u003ca \u0026 b\u003e.jpg","size":12,"type":"image/jpeg",)"
            R"("modified":1700000000123,"created":1700000000})");
  struct stat st {};
  ASSERT_EQ(::stat(metaPath(dirs, "x1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const auto back = readMeta(dirs, "x1");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Name, m.Name);
  EXPECT_EQ(back->Modified, m.Modified);
  EXPECT_EQ(back->Created, m.Created);
}

TEST(UploadMeta, ReadsRecordsAsEarlierVersionsWroteThem) {
  ScratchDir scratch;
  const UploadDirs dirs{scratch.path(), scratch.path()};
  // Accepted: keys in any case, unknown members, white space around the object, and null, which
  // leaves the size at 0. Refused: a second value after the object, a size given as "1" or 1.0,
  // and text that is cut off or empty.
  struct Row {
    std::string text;
    bool ok;
    std::string name;
    std::int64_t size;
  } rows[] = {
      {R"({"ID":"r","NAME":"n.txt","Size":5,"other":[1,{"a":2}]})", true, "n.txt", 5},
      {" {\"name\":\"n\",\"size\":1}\n", true, "n", 1},
      {R"({"size":null})", true, "", 0},
      {R"({"name":"n"} {"name":"m"})", false, "", 0},
      {R"({"name":"n","size":"1"})", false, "", 0},
      {R"({"name":"n","size":1.0})", false, "", 0},
      {R"({"name":"n")", false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(platform::writeWholeFile(metaPath(dirs, "r"), r.text, 0600));
    const auto m = readMeta(dirs, "r");
    EXPECT_EQ(m.has_value(), r.ok) << r.text;
    if (m && r.ok) {
      EXPECT_EQ(m->Name, r.name) << r.text;
      EXPECT_EQ(m->Size, r.size) << r.text;
    }
  }
  EXPECT_FALSE(readMeta(dirs, "missing"));
  EXPECT_FALSE(readMeta(dirs, ""));
}

} // namespace
} // namespace zuvo::uploads
