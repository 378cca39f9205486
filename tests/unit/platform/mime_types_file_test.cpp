/*
 * Checks how mime.types text becomes a map from dotted extension to media type, and that the
 * lookup of registered types answers an empty string when it knows none.
 */
#include "platform/mime_types_file.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

namespace zuvo::platform {
namespace {

TEST(MimeTypesFile, Parse) {
  // Tabs or spaces separate the fields, # ends a line, and the carriage return must not stick to
  // heic. The extension doc is listed twice and the later line wins, giving application/msword.
  const auto got = parseMimeTypes("# comment line\n"
                                  "video/quicktime\t\t\tqt mov\n"
                                  "\n"
                                  "application/x-nothing\n"
                                  "text/plain  txt asc # text\n"
                                  "  image/heic heic\r\n"
                                  "application/old doc\n"
                                  "application/msword doc dot");
  const std::map<std::string, std::string, std::less<>> want = {
      {".qt", "video/quicktime"},    {".mov", "video/quicktime"}, {".txt", "text/plain"},
      {".asc", "text/plain"},        {".heic", "image/heic"},     {".doc", "application/msword"},
      {".dot", "application/msword"}};
  EXPECT_EQ(got, want);
}

TEST(MimeTypesFile, RegisteredMediaTypeNeedsAnExtension) {
  EXPECT_EQ(registeredMediaType(""), "");
  EXPECT_EQ(registeredMediaType(".zuvo-unknown-extension"), "");
}

} // namespace
} // namespace zuvo::platform
