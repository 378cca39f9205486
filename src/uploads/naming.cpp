#include "uploads/naming.hpp"

#include "base/utf8.hpp"
#include "base/win_path.hpp"
#include "platform/platform.hpp"

#include <algorithm>

namespace zuvo::uploads {
namespace {

bool forbiddenInName(char32_t c) {
  switch (c) {
  case U'<':
  case U'>':
  case U':':
  case U'"':
  case U'/':
  case U'\\':
  case U'|':
  case U'?':
  case U'*':
    return true;
  default:
    return c < 0x20;
  }
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i]))
      return false;
  return true;
}

// The device names Windows reserves in every folder; COM0, LPT0 and the superscript digits are
// on the list since Windows 11 documents them too.
bool isDeviceName(std::string_view base) {
  for (const std::string_view dev : {"CON", "PRN", "AUX", "NUL"})
    if (equalsFold(base, dev))
      return true;
  if (base.size() < 4)
    return false;
  const std::string_view head = base.substr(0, 3);
  if (!equalsFold(head, "COM") && !equalsFold(head, "LPT"))
    return false;
  const std::string_view tail = base.substr(3);
  if (tail.size() == 1)
    return tail[0] >= '0' && tail[0] <= '9';
  return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3"; // ¹ ² ³
}

} // namespace

std::string avoidDeviceName(std::string_view name, bool devicesReserved) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ')
    base.remove_suffix(1);
  if (devicesReserved && isDeviceName(base))
    return "_" + std::string(name);
  return std::string(name);
}

std::string cleanUploadID(std::string_view id, bool devicesReserved) {
  // Every kept character is ASCII, so bytes of multi-byte sequences and invalid bytes (all
  // 0x80 and above) go on their own; filtering byte by byte keeps exactly the ASCII ones.
  std::string out;
  for (char c : id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (keep)
      out.push_back(c);
    if (out.size() == 80)
      break;
  }
  return avoidDeviceName(out, devicesReserved);
}

std::string cleanName(std::string_view name) {
  std::string slashed(name);
  for (char& c : slashed)
    if (c == '\\')
      c = '/';
  const std::string_view last =
      slashed.empty() ? std::string_view{} : winpath::lastElement(slashed);
  if (last.empty())
    return "archivo";
  std::string out;
  out.reserve(last.size());
  for (std::size_t i = 0; i < last.size();) {
    const utf8::Rune r = utf8::decode(last, i);
    if (forbiddenInName(r.value)) {
      out.push_back('_');
    } else if (!r.valid) {
      utf8::append(out, utf8::kReplacement);
    } else {
      out.append(last.substr(i, r.width));
    }
    i += r.width;
  }
  return out;
}

std::pair<std::string, std::string> splitExtension(std::string_view name) {
  const std::string_view ext = winpath::extension(name);
  return {std::string(name.substr(0, name.size() - ext.size())), std::string(ext)};
}

std::filesystem::path joinClean(const std::filesystem::path& folder, std::string_view name) {
  return (folder / platform::pathFromUtf8(name)).lexically_normal();
}

Result<FreeName> freeNameFrom(const std::filesystem::path& folder, std::string_view name,
                              std::int64_t from) {
  const auto [stem, ext] = splitExtension(name);
  for (std::int64_t n = std::max<std::int64_t>(from, 1); n <= kMaxCandidates; ++n) {
    const std::string candidate =
        n == 1 ? std::string(name) : stem + " (" + std::to_string(n) + ")" + ext;
    const std::filesystem::path p = joinClean(folder, candidate);
    // Not following links: a dangling one looks free to a query that follows it, yet no move
    // that refuses to replace can take its place.
    const auto status = platform::statNoFollow(p);
    if (!status) {
      if (platform::isNotFound(status.error()))
        return FreeName{p, n};
      return std::unexpected(status.error());
    }
  }
  return fail("no free name for " + std::string(name));
}

Result<std::filesystem::path> uniquePath(const std::filesystem::path& folder,
                                         std::string_view name) {
  auto free = freeNameFrom(folder, name, 1);
  if (!free)
    return std::unexpected(std::move(free.error()));
  return std::move(free->path);
}

} // namespace zuvo::uploads
