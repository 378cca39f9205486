// The tree under tests/fixtures/embed is compiled in by cmake/embed_web.cmake with the prefix
// "web"; what comes out must be the files on disk, byte for byte.
#include "http/mem_fs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

namespace zuvo::test {
std::span<const http::MemFile> embeddedFixture();
}

namespace zuvo::http {
namespace {

std::string readDisk(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Embed, NamesAreSortedAndPrefixed) {
  std::vector<std::string> names;
  for (const MemFile& f : test::embeddedFixture())
    names.emplace_back(f.name);
  const std::vector<std::string> want = {"web/assets/app.css", "web/assets/bytes.bin",
                                         "web/assets/empty.txt", "web/index.html",
                                         "web/sub dir/x y.txt"};
  EXPECT_EQ(names, want);
}

TEST(Embed, BytesMatchTheFilesOnDisk) {
  const std::filesystem::path root = ZUVO_EMBED_FIXTURE;
  const MemFS web = MemFS(test::embeddedFixture()).sub("web");
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file())
      continue;
    ++count;
    const std::string name = entry.path().lexically_relative(root).generic_string();
    const auto bytes = web.readFile(name);
    ASSERT_TRUE(bytes.has_value()) << name;
    EXPECT_EQ(*bytes, readDisk(entry.path())) << name;
  }
  EXPECT_EQ(count, test::embeddedFixture().size());
  EXPECT_EQ(web.readFile("assets/bytes.bin")->size(), 768u); // every byte value, NUL included
  EXPECT_EQ(web.readFile("assets/empty.txt"), "");
}

} // namespace
} // namespace zuvo::http
