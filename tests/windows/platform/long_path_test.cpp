#include "platform/platform.hpp"
#include "platform/win/long_path.hpp"
#include "win_fixture.hpp"

#include <gtest/gtest.h>

namespace zuvo::platform::win {
namespace {

// Wine takes paths of any length, so the limit that the extended-length form lifts shows on
// Windows only; here the form itself is checked, and the file tests check that Wine's file
// functions accept it in every call.
TEST(LongPaths, ExtendedLengthForm) {
  struct Row {
    std::wstring full, want;
  } rows[] = {
      {L"C:\\Users\\Jos\u00e9\\x.txt", L"\\\\?\\C:\\Users\\Jos\u00e9\\x.txt"},
      {L"z:\\", L"\\\\?\\z:\\"},
      {L"\\\\host\\share\\dir\\f", L"\\\\?\\UNC\\host\\share\\dir\\f"},
      {L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
      {L"\\\\?\\UNC\\host\\share", L"\\\\?\\UNC\\host\\share"},
      {L"\\\\.\\NUL", L"\\\\.\\NUL"},
      {L"\\??\\C:\\x", L"\\??\\C:\\x"},
      {L"relative\\x", L"relative\\x"},
      {L"C:relative", L"C:relative"},
      {L"", L""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(extendedLengthForm(row.full), row.want) << pathToUtf8(row.full);
}

TEST(LongPaths, ApiPathResolvesAsTheSystemWouldThenExtends) {
  testing::ScratchDir dir;
  const std::wstring base = dir.path().wstring();
  ASSERT_TRUE(base.size() > 2 && base[1] == L':') << dir.path();
  const std::wstring longName(300, L'n');

  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  struct Row {
    std::filesystem::path given;
    std::wstring want;
  } rows[] = {
      {dir.path() / L"a" / L".." / L"b.txt", L"\\\\?\\" + base + L"\\b.txt"},
      {L"rel\\x", L"\\\\?\\" + base + L"\\rel\\x"},
      {L"rel/sub/x", L"\\\\?\\" + base + L"\\rel\\sub\\x"},
      {L"name. ", L"\\\\?\\" + base + L"\\name"},
      {L"deep\\" + longName, L"\\\\?\\" + base + L"\\deep\\" + longName},
      {L"\\\\?\\C:\\kept/as\\..\\is", L"\\\\?\\C:\\kept/as\\..\\is"},
  };
  std::vector<std::wstring> got;
  for (const Row& row : rows)
    got.push_back(apiPath(row.given));
  std::filesystem::current_path(old);
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], rows[i].want) << rows[i].given;
}

} // namespace
} // namespace zuvo::platform::win
