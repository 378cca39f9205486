// TEMPORARY, see files.hpp: replaced by the platform layer's calls when it lands.
#include "trust/files.hpp"

#include "platform/platform.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace zuvo::trust::files {
namespace {

std::unexpected<Error> failErrno(std::string_view what, const std::filesystem::path& p) {
  const std::error_code ec(errno != 0 ? errno : EIO, std::generic_category());
  return fail(std::string(what) + " " + platform::pathToUtf8(p) + ": " + ec.message(), ec);
}

} // namespace

Result<std::string> readWholeFile(const std::filesystem::path& p) {
  errno = 0;
  std::ifstream in(p, std::ios::binary);
  if (!in)
    return failErrno("open", p);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad())
    return failErrno("read", p);
  return bytes;
}

Result<void> writeWholeFile(const std::filesystem::path& p, std::string_view bytes, int mode) {
  errno = 0;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out)
    return failErrno("create", p);
  // The mode goes on before any byte is written, so a key is never readable by others.
  std::error_code ec;
  std::filesystem::permissions(p, static_cast<std::filesystem::perms>(mode),
                               std::filesystem::perm_options::replace, ec);
  if (ec)
    return fail("chmod " + platform::pathToUtf8(p) + ": " + ec.message(), ec);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out)
    return failErrno("write", p);
  return {};
}

} // namespace zuvo::trust::files
