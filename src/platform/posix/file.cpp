/*
 * Turns POSIX file calls into Result values, both for paths and for open descriptors, so that a
 * failure carries its errno to the caller. File::open yields a File that owns one descriptor,
 * where a handle_ of -1 means none; moving hands the descriptor over and the destructor closes it.
 * Reads and writes take explicit offsets, so they neither use nor move the descriptor's file
 * position.
 */
#include "platform/platform.hpp"
#include "platform/posix/posix_error.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::platform {
namespace {

using posix::failPath;

FileStatus statusOf(const struct stat& st) {
  return FileStatus{.isDirectory = S_ISDIR(st.st_mode),
                    .isRegular = S_ISREG(st.st_mode),
                    .size = static_cast<std::int64_t>(st.st_size),
                    .modUnix = static_cast<std::int64_t>(st.st_mtime)};
}

int fdOf(std::intptr_t handle) {
  return static_cast<int>(handle);
}

Result<void> makeOneDirectory(const std::filesystem::path& p) {
  if (::mkdir(p.c_str(), 0755) == 0)
    return {};
  // Saved at once, because a failing stat in statPath would overwrite the reason mkdir gave.
  const int err = errno;
  // Lost a race with another creator, or the folder was there all along.
  if (auto st = statPath(p); st && st->isDirectory)
    return {};
  return failPath("mkdir", p, err);
}

#if !defined(__APPLE__)
// Where the file system refuses the atomic flag: a hard link cannot replace an existing name
// either, and removing the old name afterwards completes the move.
Result<void> linkThenUnlink(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0)
    return posix::failErrno("rename " + from.string() + " " + to.string(), errno);
  // Until this succeeds both names lead to the same file. If the old name cannot go, the new one
  // is taken back, so the failed move leaves the source in place.
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    return posix::failErrno("rename " + from.string() + " " + to.string(), err);
  }
  return {};
}
#endif

} // namespace

Result<FileStatus> statPath(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0)
    return failPath("stat", p, errno);
  return statusOf(st);
}

// lstat describes a symbolic link itself, so a link to a regular file is reported as neither
// regular nor a directory. wipeAndRemove relies on this to overwrite regular files only, not a
// link's target.
Result<FileStatus> statNoFollow(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0)
    return failPath("stat", p, errno);
  return statusOf(st);
}

// Works upward until a folder exists, then creates on the way back: for /a/b/c with only /a
// present, the calls reach /a, then make /a/b and /a/b/c. Folders made before a later failure
// stay.
Result<void> createDirectories(const std::filesystem::path& p) {
  if (auto st = statPath(p)) {
    if (st->isDirectory)
      return {};
    return failPath("mkdir", p, ENOTDIR);
  }
  const std::filesystem::path parent = p.parent_path();
  // Ends the recursion: a relative name like "a" has an empty parent, and the root is its own
  // parent.
  if (!parent.empty() && parent != p) {
    if (auto made = createDirectories(parent); !made)
      return made;
  }
  return makeOneDirectory(p);
}

Result<void> renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return posix::failErrno("rename " + from.string() + " " + to.string(), errno);
  return {};
}

Result<void> renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(__APPLE__)
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) != 0)
    return posix::failErrno("rename " + from.string() + " " + to.string(), errno);
  return {};
#elif defined(__linux__)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  const int err = errno;
  // These three errors can mean that the kernel or file system does not know the flag. Others,
  // such as EEXIST for a taken name, are the final answer.
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
    return posix::failErrno("rename " + from.string() + " " + to.string(), err);
  return linkThenUnlink(from, to);
#else
  return linkThenUnlink(from, to);
#endif
}

Result<void> removeFile(const std::filesystem::path& p) {
  if (::unlink(p.c_str()) != 0)
    return failPath("remove", p, errno);
  return {};
}

// A rename or removal changes the folder, not the file, so the folder itself must be synced for
// the change to survive a power cut.
Result<void> flushFolder(const std::filesystem::path& folder) {
  int fd = -1;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return failPath("open", folder, errno);
  const int synced = ::fsync(fd);
  // Kept before close, which may set errno itself.
  const int err = errno;
  ::close(fd);
  if (synced != 0)
    return failPath("fsync", folder, err);
  return {};
}

Result<void> setModTime(const std::filesystem::path& p, std::int64_t unixMillis) {
  // Whole seconds rounded toward the past, so that the nanoseconds are never negative.
  const std::int64_t seconds = unixMillis / 1000 - (unixMillis % 1000 < 0 ? 1 : 0);
  // For -1500 the quotient is -1 and the remainder negative, so seconds is -2 and millis 500.
  const std::int64_t millis = unixMillis - seconds * 1000;
  // The first entry is the access time, left as it is; the second is the modification time.
  const struct timespec times[2] = {
      {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
      {.tv_sec = static_cast<time_t>(seconds), .tv_nsec = static_cast<long>(millis * 1'000'000)}};
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0)
    return failPath("utimensat", p, errno);
  return {};
}

Result<File> File::open(const std::filesystem::path& p, Mode mode, int createMode) {
  int flags = O_CLOEXEC;
  switch (mode) {
  case Mode::Read:
    // Opening a FIFO for reading would wait for a writer; the caller learns what the file is
    // from stat and refuses what is not a regular file. Regular files ignore the flag.
    flags |= O_RDONLY | O_NONBLOCK;
    break;
  case Mode::WriteCreate:
    // No O_TRUNC: an existing file keeps its bytes beyond whatever is written over.
    flags |= O_WRONLY | O_CREAT;
    break;
  case Mode::WriteExisting:
    flags |= O_WRONLY;
    break;
  case Mode::ReadWriteTruncate:
    flags |= O_RDWR | O_CREAT | O_TRUNC;
    break;
  case Mode::CreateExclusive:
    flags |= O_RDWR | O_CREAT | O_EXCL;
    break;
  }
  int fd = -1;
  do {
    // createMode counts only when the call creates the file, and the umask still narrows it; an
    // existing file keeps its mode.
    fd = ::open(p.c_str(), flags, static_cast<mode_t>(createMode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return failPath("open", p, errno);
  File f;
  f.handle_ = fd;
  return f;
}

File::File(File&& other) noexcept : handle_(other.handle_) {
  // Without this both objects would close the same descriptor number, which might by then belong
  // to another file.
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
  return handle_ >= 0;
}

Result<void> File::setMode(int mode) {
  if (::fchmod(static_cast<int>(handle_), static_cast<mode_t>(mode)) != 0)
    return fail(std::error_code(errno, std::generic_category()));
  return {};
}

Result<void> File::close() {
  if (handle_ < 0)
    return {};
  const int fd = fdOf(handle_);
  // Cleared before the call, so a second close or the destructor does nothing even after a
  // failure.
  handle_ = -1;
  // Linux and macOS release the descriptor even when close reports EINTR; never retry.
  if (::close(fd) != 0 && errno != EINTR)
    return posix::failErrno("close", errno);
  return {};
}

void File::startWriteback(std::int64_t offset, std::int64_t length) {
#if defined(__linux__)
  // Starts the writing of the range's dirty pages without waiting for it to end.
  (void)::sync_file_range(fdOf(handle_), static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

Result<void> File::flushData() {
  const int fd = fdOf(handle_);
#if defined(__APPLE__)
  // macOS's fsync leaves the bytes in the drive's own cache; F_FULLFSYNC empties it too, where
  // the file system allows.
  if (::fcntl(fd, F_FULLFSYNC) == 0)
    return {};
  const auto sync = [](int f) { return ::fsync(f); };
#else
  // fdatasync writes the data and the metadata needed to read it back, such as a new size, but may
  // leave out the timestamps.
  const auto sync = [](int f) { return ::fdatasync(f); };
#endif
  int r = 0;
  do {
    r = sync(fd);
  } while (r != 0 && errno == EINTR);
  if (r != 0)
    return posix::failErrno("flush", errno);
  return {};
}

Result<FileStatus> File::stat() const {
  struct stat st {};
  if (::fstat(fdOf(handle_), &st) != 0)
    return posix::failErrno("stat", errno);
  return statusOf(st);
}

// Fills buf as far as the file reaches, so a count below buf.size() means the end of the file was
// met. An error discards the count of bytes already read.
Result<std::size_t> File::readAt(std::int64_t offset, std::span<char> buf) const {
  std::size_t done = 0;
  while (done < buf.size()) {
    const ssize_t n = ::pread(fdOf(handle_), buf.data() + done, buf.size() - done,
                              static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return posix::failErrno("read", errno);
    }
    if (n == 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<void> File::writeAt(std::int64_t offset, std::string_view bytes) {
  std::size_t done = 0;
  // pwrite may take only part: of 10 bytes for offset 100, if 6 go first, the next round writes 4
  // at 106.
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fdOf(handle_), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return posix::failErrno("write", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

} // namespace zuvo::platform
