/*
 * Checks how a Range header is parsed for a resource of a given size, and how one parsed range is
 * printed back as a Content-Range value. Ranges are kept as a start and a length, while both
 * header forms name an inclusive last byte: "bytes=0-99" becomes {0, 100}, and {0, 100} prints as
 * 0-99.
 */
#include "http/byte_range.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

using Ranges = std::vector<ByteRange>;
using Want = std::expected<Ranges, RangeError>;

TEST(ByteRange, ParseTable) {
  const auto noOverlap = std::unexpected(RangeError::noOverlap);
  // A malformed part rejects the whole header, as in "bytes=0-1,x". A well-formed range that
  // starts past the end is merely dropped while another fits, and noOverlap comes back when none
  // do. A header listing no range gives an empty list.
  const auto invalid = std::unexpected(RangeError::invalid);
  struct Row {
    const char* header;
    std::int64_t size;
    Want want;
  } rows[] = {
      {"", 1000, Ranges{}},
      {"bytes=0-99", 1000, Ranges{{0, 100}}},
      {"bytes=0-", 1000, Ranges{{0, 1000}}},
      {"bytes=-100", 1000, Ranges{{900, 100}}},
      {"bytes=-2000", 1000, Ranges{{0, 1000}}},
      {"bytes=990-2000", 1000, Ranges{{990, 10}}},
      {"bytes=999-999", 1000, Ranges{{999, 1}}},
      {"bytes=0-0,-1", 1000, Ranges{{0, 1}, {999, 1}}},
      {"bytes= 0-1 , 5 - 6 ,", 1000, Ranges{{0, 2}, {5, 2}}},
      {"bytes=500-600,0-10", 1000, Ranges{{500, 101}, {0, 11}}}, // order kept
      {"Bytes=0-1", 1000, Ranges{{0, 2}}},
      {"bytes=", 1000, Ranges{}},
      {"bytes=,", 1000, Ranges{}},
      {"bytes=1000-,0-1", 1000, Ranges{{0, 2}}},
      {"bytes=1000-", 1000, noOverlap},
      {"bytes=1000-2000,2000-", 1000, noOverlap},
      {"bytes=-0", 1000, noOverlap},
      {"bytes=0-", 0, noOverlap},
      {"bytes=-5", 0, noOverlap},
      {"bytes=5-4", 1000, invalid},
      {"bytes=abc", 1000, invalid},
      {"bytes=1-2-3", 1000, invalid},
      {"bytes=--5", 1000, invalid},
      {"bytes=+1-2", 1000, invalid},
      {"bytes=0-1,x", 1000, invalid},
      {"bytes=99999999999999999999-", 1000, invalid},
      {"items=0-1", 1000, invalid},
      {"bytes 0-1", 1000, invalid},
  };
  for (const auto& row : rows)
    EXPECT_EQ(parseRange(row.header, row.size), row.want) << row.header;
}

TEST(ByteRange, ContentRange) {
  EXPECT_EQ((ByteRange{0, 100}).contentRange(1000), "bytes 0-99/1000");
  EXPECT_EQ((ByteRange{999, 1}).contentRange(1000), "bytes 999-999/1000");
}

} // namespace
} // namespace zuvo::http
