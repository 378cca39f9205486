/*
 * Checks how a path becomes a media type. The extension is what follows the last dot of the last
 * path part, whatever its case, and a path without a known one gets application/octet-stream. Both
 * kinds of slash separate folders, so the dot in Old.Photos does not count.
 */
#include "offered/media_type.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

namespace zuvo::offered {
namespace {

TEST(MediaType, OverridesLastExtensionAndDefault) {
  struct Row {
    std::string path, want;
  } rows[] = {
      {"C:\\Users\\Ana\\clip.MOV", "video/quicktime"},
      {"/home/ana/movie.m4v", "video/mp4"},
      {"movie.mp4", "video/mp4"},
      {"IMG_0001.HEIC", "image/heic"},
      {"photo.heif", "image/heic"},
      {"C:\\Users\\Ana\\README", "application/octet-stream"},
      {"C:\\Old.Photos\\notes", "application/octet-stream"},
      {"/home/ana/old.photos/notes", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"x.zuvo-unknown-extension", "application/octet-stream"},
      {"archive.tar.gz", "application/gzip"},
      {"Informe.PDF", "application/pdf"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(mediaType(r.path), r.want) << r.path;
}

// The system's table comes first where it has the extension; the built-in table fills the gaps.
TEST(MediaType, SystemTableFirst) {
  for (const char* ext : {".jpg", ".png", ".zip", ".docx", ".mp3", ".tar"}) {
    const std::string system = platform::registeredMediaType(ext);
    const std::string got = mediaType(std::string("file") + ext);
    EXPECT_NE(got, "application/octet-stream") << ext;
    // What the system registers differs between machines, so the exact type is compared only where
    // there is one.
    if (!system.empty()) {
      EXPECT_EQ(got, system) << ext;
    }
  }
  // Only .gz counts in a.tar.gz, so the two types must differ.
  EXPECT_NE(mediaType("a.tar.gz"), mediaType("a.tar"));
}

} // namespace
} // namespace zuvo::offered
