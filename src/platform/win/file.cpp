#include "platform/platform.hpp"
#include "platform/win/long_path.hpp"
#include "platform/win/win_util.hpp"

#include <algorithm>
#include <limits>

namespace zuvo::platform {
namespace {

using win::failPath;
using win::failWin;

// Others may read, write, rename or delete a file while we hold it open, as on POSIX: a file
// being downloaded can still be moved away by its owner.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ReadFile and WriteFile take a 32-bit count.
constexpr std::size_t kMostPerCall = 1u << 30;

HANDLE handleOf(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

std::int64_t unixSeconds(FILETIME ft) {
  // 100-nanosecond ticks since 1601-01-01; whole seconds, rounded toward the past.
  const auto ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kEpochOffset = 116'444'736'000'000'000; // 1601 to 1970 in ticks
  const std::int64_t t = ticks - kEpochOffset;
  return t >= 0 ? t / kTicksPerSecond : -((-t + kTicksPerSecond - 1) / kTicksPerSecond);
}

FileStatus statusOf(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, FILETIME written) {
  return FileStatus{
      .isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
      .isRegular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0,
      .size = static_cast<std::int64_t>((static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow),
      .modUnix = unixSeconds(written)};
}

Result<FileStatus> statusOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info))
    return failWin("stat", ::GetLastError());
  return statusOf(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow,
                  info.ftLastWriteTime);
}

OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED ov{};
  const auto o = static_cast<std::uint64_t>(offset);
  ov.Offset = static_cast<DWORD>(o & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(o >> 32);
  return ov;
}

Result<void> makeOneDirectory(const std::filesystem::path& p) {
  if (::CreateDirectoryW(win::apiPath(p).c_str(), nullptr))
    return {};
  const DWORD err = ::GetLastError();
  if (auto st = statPath(p); st && st->isDirectory)
    return {};
  return failPath("mkdir", p, err);
}

} // namespace

// Opening the file, rather than asking for its attributes by name, follows links to their target.
Result<FileStatus> statPath(const std::filesystem::path& p) {
  const win::Handle h =
      win::own(::CreateFileW(win::apiPath(p).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info))
      return failPath("stat", p, ::GetLastError());
    return statusOf(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow,
                    info.ftLastWriteTime);
  }
  const DWORD err = ::GetLastError();
  // A file that its owner holds without sharing still has a status by name.
  if (err == ERROR_SHARING_VIOLATION) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(win::apiPath(p).c_str(), GetFileExInfoStandard, &data))
      return statusOf(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                      data.ftLastWriteTime);
  }
  return failPath("stat", p, err);
}

// Asking by name gives the attributes of a link (a reparse point) itself, not of its target.
Result<FileStatus> statNoFollow(const std::filesystem::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data))
    return failPath("stat", p, ::GetLastError());
  return statusOf(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                  data.ftLastWriteTime);
}

Result<void> createDirectories(const std::filesystem::path& p) {
  if (auto st = statPath(p)) {
    if (st->isDirectory)
      return {};
    return failPath("mkdir", p, ERROR_ALREADY_EXISTS);
  }
  const std::filesystem::path parent = p.parent_path();
  if (!parent.empty() && parent != p) {
    if (auto made = createDirectories(parent); !made)
      return made;
  }
  return makeOneDirectory(p);
}

Result<void> renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(win::apiPath(from).c_str(), win::apiPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING))
    return failPath("rename", from, ::GetLastError());
  return {};
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists, atomically.
Result<void> renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(win::apiPath(from).c_str(), win::apiPath(to).c_str(), 0))
    return failPath("rename", from, ::GetLastError());
  return {};
}

Result<void> removeFile(const std::filesystem::path& p) {
  if (!::DeleteFileW(win::apiPath(p).c_str()))
    return failPath("remove", p, ::GetLastError());
  return {};
}

// NTFS journals the changes to a folder's entries, and Windows has no documented way to flush
// a folder the way fsync does on POSIX.
Result<void> flushFolder(const std::filesystem::path&) {
  return {};
}

// Only the last-write time: the creation time stays the moment the file arrived.
Result<void> setModTime(const std::filesystem::path& p, std::int64_t unixMillis) {
  constexpr std::int64_t kTicksPerMilli = 10'000;
  constexpr std::int64_t kEpochOffset = 116'444'736'000'000'000; // 1601 to 1970 in ticks
  constexpr std::int64_t kMostMillis =
      (std::numeric_limits<std::int64_t>::max() - kEpochOffset) / kTicksPerMilli;
  if (unixMillis < -kEpochOffset / kTicksPerMilli || unixMillis > kMostMillis)
    return failPath("set time", p, ERROR_INVALID_PARAMETER);
  const auto ticks = static_cast<std::uint64_t>(unixMillis * kTicksPerMilli + kEpochOffset);
  const FILETIME written{.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu),
                         .dwHighDateTime = static_cast<DWORD>(ticks >> 32)};
  const win::Handle h =
      win::own(::CreateFileW(win::apiPath(p).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h)
    return failPath("set time", p, ::GetLastError());
  if (!::SetFileTime(h.get(), nullptr, nullptr, &written))
    return failPath("set time", p, ::GetLastError());
  return {};
}

Result<File> File::open(const std::filesystem::path& p, Mode mode, int createMode) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
  case Mode::Read:
    break;
  case Mode::WriteCreate:
    access = GENERIC_WRITE;
    disposition = OPEN_ALWAYS;
    break;
  case Mode::WriteExisting:
    access = GENERIC_WRITE;
    break;
  case Mode::ReadWriteTruncate:
    // OPEN_ALWAYS and an explicit truncation: CREATE_ALWAYS would refuse hidden files.
    access = GENERIC_READ | GENERIC_WRITE;
    disposition = OPEN_ALWAYS;
    break;
  case Mode::CreateExclusive:
    access = GENERIC_READ | GENERIC_WRITE;
    disposition = CREATE_NEW;
    break;
  }
  // The only permission bit Windows has: a new file without the owner's write bit is read-only.
  const DWORD attributes =
      (createMode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  win::Handle h = win::own(::CreateFileW(win::apiPath(p).c_str(), access, kShareAll, nullptr,
                                         disposition, attributes, nullptr));
  if (!h)
    return failPath("open", p, ::GetLastError());
  if (mode == Mode::ReadWriteTruncate) {
    FILE_END_OF_FILE_INFO eof{};
    if (!::SetFileInformationByHandle(h.get(), FileEndOfFileInfo, &eof, sizeof eof))
      return failPath("truncate", p, ::GetLastError());
  }
  File f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h.release());
  return f;
}

File::File(File&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() {
  (void)close();
}

bool File::isOpen() const {
  return handle_ != -1;
}

// Windows files carry access lists, not mode bits; the folder's list applies.
Result<void> File::setMode(int) {
  return {};
}

Result<void> File::close() {
  if (handle_ == -1)
    return {};
  const HANDLE h = handleOf(handle_);
  handle_ = -1;
  if (!::CloseHandle(h))
    return failWin("close", ::GetLastError());
  return {};
}

// The lazy writer already writes dirty pages out in the background; FlushFileBuffers waits
// for what is left.
void File::startWriteback(std::int64_t, std::int64_t) {}

Result<void> File::flushData() {
  if (!::FlushFileBuffers(handleOf(handle_)))
    return failWin("flush", ::GetLastError());
  return {};
}

Result<FileStatus> File::stat() const {
  return statusOfHandle(handleOf(handle_));
}

Result<std::size_t> File::readAt(std::int64_t offset, std::span<char> buf) const {
  std::size_t done = 0;
  while (done < buf.size()) {
    OVERLAPPED ov = at(offset + static_cast<std::int64_t>(done));
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(buf.size() - done, kMostPerCall));
    if (!::ReadFile(handleOf(handle_), buf.data() + done, want, &n, &ov)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF)
        break;
      return failWin("read", err);
    }
    if (n == 0)
      break;
    done += n;
  }
  return done;
}

Result<void> File::writeAt(std::int64_t offset, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED ov = at(offset + static_cast<std::int64_t>(done));
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(bytes.size() - done, kMostPerCall));
    if (!::WriteFile(handleOf(handle_), bytes.data() + done, want, &n, &ov))
      return failWin("write", ::GetLastError());
    done += n;
  }
  return {};
}

} // namespace zuvo::platform
