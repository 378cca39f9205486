// How the names a phone sends reach the disk: the upload identifier (a file stem in the partial
// folder) and the file name (one element of the received folder), and the choice of a free
// destination among files that exist.
//
// Input: one byte that chooses whether device names count as reserved, then the identifier, a
// NUL byte, and the file name.
#include "base/utf8.hpp"
#include "support/fuzz_target.hpp"
#include "support/input.hpp"
#include "support/temp_folder.hpp"
#include "uploads/naming.hpp"
#include "uploads/upload_meta.hpp"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace zuvo;

std::filesystem::path gFolder; // holds a few taken names

bool idByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    if (!r.valid)
      return false;
    i += r.width;
  }
  return true;
}

void checkID(std::string_view raw, bool devicesReserved) {
  const std::string id = uploads::cleanUploadID(raw, devicesReserved);
  // 80 kept bytes, or a device name of at most 4 with "_" in front.
  FUZZ_CHECK(id.size() <= 80);
  for (const char c : id)
    FUZZ_CHECK(idByte(c));
  FUZZ_CHECK(uploads::cleanUploadID(id, devicesReserved) == id);
  FUZZ_CHECK(uploads::avoidDeviceName(id, devicesReserved) == id);
  // Both files of the upload lie directly in the partial folder.
  const uploads::UploadDirs dirs{gFolder / "partial", gFolder};
  FUZZ_CHECK(uploads::metaPath(dirs, id).parent_path() == dirs.partialDir);
  FUZZ_CHECK(uploads::partPath(dirs, id).parent_path() == dirs.partialDir);
}

void checkName(std::string_view raw, bool devicesReserved) {
  const std::string name = uploads::cleanName(raw);
  FUZZ_CHECK(!name.empty());
  FUZZ_CHECK(validUtf8(name));
  for (const char c : name) {
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
    FUZZ_CHECK(std::string_view("<>:\"/\\|?*").find(c) == std::string_view::npos);
  }
  FUZZ_CHECK(uploads::cleanName(name) == name);

  const std::string stored = uploads::avoidDeviceName(name, devicesReserved);
  FUZZ_CHECK(stored == name || stored == "_" + name);
  FUZZ_CHECK(devicesReserved || stored == name);

  const auto [stem, ext] = uploads::splitExtension(stored);
  FUZZ_CHECK(stem + ext == stored);
  FUZZ_CHECK(ext.empty() || (ext.front() == '.' && ext.find('.', 1) == std::string::npos));

  // "." and ".." name the folder and its parent, which exist and so are never chosen.
  const auto joined = uploads::joinClean(gFolder, stored);
  if (stored != "." && stored != "..")
    FUZZ_CHECK(joined == gFolder / stored);
  const auto free = uploads::uniquePath(gFolder, stored);
  if (free) {
    FUZZ_CHECK(free->parent_path() == gFolder);
    std::error_code ec;
    FUZZ_CHECK(!std::filesystem::exists(std::filesystem::symlink_status(*free, ec)));
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gFolder = fuzz::makeTempFolder("zuvo-fuzz-names-");
  for (const char* taken : {"foto.jpg", "foto (2).jpg", "README", ".profile", "notes."})
    std::ofstream(gFolder / taken) << "taken";
  std::filesystem::create_directory(gFolder / "carpeta");
  std::filesystem::create_directory(gFolder / "partial");
  // A link whose target is gone has its name as much as a file does.
  std::filesystem::create_symlink("gone", gFolder / "roto.jpg");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const bool devicesReserved = (in.byte() & 1) != 0;
  checkID(in.text(), devicesReserved);
  checkName(in.rest(), devicesReserved);
  return 0;
}
