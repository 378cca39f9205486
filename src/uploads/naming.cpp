#include "uploads/naming.hpp"

#include "base/utf8.hpp"
#include "base/win_path.hpp"
#include "platform/platform.hpp"

namespace zuvo::uploads {
namespace {

bool forbiddenInName(char32_t c) {
  switch (c) {
    case U'<': case U'>': case U':': case U'"': case U'/':
    case U'\\': case U'|': case U'?': case U'*':
      return true;
    default:
      return c < 0x20;
  }
}

}  // namespace

std::string cleanUploadID(std::string_view id) {
  // Every kept character is ASCII, so bytes of multi-byte sequences and invalid bytes (all
  // 0x80 and above) go on their own; filtering byte by byte keeps exactly the ASCII ones.
  std::string out;
  for (char c : id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (keep) out.push_back(c);
    if (out.size() == 80) break;
  }
  return out;
}

std::string cleanName(std::string_view name) {
  std::string slashed(name);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  const std::string_view last =
      slashed.empty() ? std::string_view{} : winpath::lastElement(slashed);
  if (last.empty()) return "archivo";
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

Result<std::filesystem::path> uniquePath(const std::filesystem::path& folder,
                                         std::string_view name) {
  const auto [stem, ext] = splitExtension(name);
  std::string candidate(name);
  for (std::int64_t n = 2;; ++n) {
    const std::filesystem::path p = joinClean(folder, candidate);
    const auto status = platform::statPath(p);
    if (!status) {
      if (platform::isNotFound(status.error())) return p;
      return std::unexpected(status.error());
    }
    if (n - 1 >= kMaxCandidates) return fail("no free name for " + std::string(name));
    candidate = stem + " (" + std::to_string(n) + ")" + ext;
  }
}

}  // namespace zuvo::uploads
