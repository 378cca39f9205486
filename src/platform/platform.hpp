// The only place that knows an operating system exists. Everything above speaks UTF-8 text and
// std::filesystem paths; the Windows implementation converts to and from UTF-16 at this border.
#pragma once

#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::platform {

// ---- Network interfaces --------------------------------------------------------------------

struct Address {
  std::vector<std::uint8_t> ip;    // 4 or 16 bytes, network order
  std::optional<int> prefixLength; // unicast addresses carry one, anycast addresses do not
};

struct Interface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<Address> addresses; // unicast first, then anycast, each in the reported order
  // An IPv4 default route leaves through it: the adapter has an IPv4 gateway (Windows), or the
  // kernel's main routing table sends 0.0.0.0/0 through it (Linux). Elsewhere never set.
  bool defaultRoute = false;
};

// In the order the system reports them.
Result<std::vector<Interface>> interfaces();

// ---- Folders and names ---------------------------------------------------------------------

// The value of LOCALAPPDATA when it is set and not empty, on every system, so that the agent's
// one environment variable means the same everywhere. Elsewhere than Windows, when it is unset,
// the per-user data folder ($XDG_DATA_HOME, else $HOME/.local/share). Empty when there is none.
std::filesystem::path localAppData();
Result<std::filesystem::path> homeDir();
std::filesystem::path tempDir();
// The computer's DNS host name; "" when the system gives none.
std::string hostName();
// Whether file names such as CON or nul.txt name a device rather than a file (Windows).
bool reservedDeviceNames();
// Whether names that differ only in case name one and the same file (Windows).
bool caseInsensitiveNames();

// Turns UTF-8 text into a path and back, whatever the platform's native encoding.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string pathToUtf8(const std::filesystem::path& p);

// ---- Files ---------------------------------------------------------------------------------

struct FileStatus {
  bool isDirectory = false;
  bool isRegular = false; // neither a folder nor a FIFO, socket or device
  std::int64_t size = 0;
  std::int64_t modUnix = 0; // modification time, whole Unix seconds
};

// Follows links. A missing file, or a missing folder on the way, fails with
// std::errc::no_such_file_or_directory as the code.
Result<FileStatus> statPath(const std::filesystem::path& p);
// The entry itself, as a name in its folder: a link is not followed, so a link whose target is
// gone is there too. Fails as statPath when nothing has the name.
Result<FileStatus> statNoFollow(const std::filesystem::path& p);
bool isNotFound(const Error& e);

// Creates the folder and its missing parents (mode 0755 where modes exist).
Result<void> createDirectories(const std::filesystem::path& p);
Result<std::string> readWholeFile(const std::filesystem::path& p);
// Creates or truncates the file with the mode (where modes exist) and writes it whole.
Result<void> writeWholeFile(const std::filesystem::path& p, std::string_view bytes, int mode);
// Lets the current user alone at the file: permission bits 0600 (POSIX), or a protected access
// list (DACL) whose one entry grants the current user full control, so that nothing inherited
// from the folder (Administrators, SYSTEM, other accounts) applies any more (Windows).
Result<void> restrictToOwner(const std::filesystem::path& file);
// The same for the folder where there are permission bits (0700). On Windows the user's profile
// folders already keep other users out, and the files that need more get restrictToOwner.
Result<void> restrictFolderToOwner(const std::filesystem::path& folder);
// For private keys: creates or truncates the file and restricts it to its owner before a byte
// of the content goes in, then writes it whole.
Result<void> writeOwnerOnlyFile(const std::filesystem::path& p, std::string_view bytes);
// For a private key that must not outlive its removal: overwrites the file's bytes with zeros,
// waits until they are on the storage device, then removes the name and flushes the folder. On
// file systems that write in place that leaves zeros where the key was; copies the system keeps
// elsewhere (snapshots, backups, an SSD's remapped blocks) are beyond its reach. A name that is
// not a regular file (a symbolic link on POSIX) is removed and what it points to left alone. The
// name is removed even when the overwrite fails; the first failure is returned.
Result<void> wipeAndRemove(const std::filesystem::path& file);
// Replaces `to` if it exists.
Result<void> renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Fails with std::errc::file_exists when `to` exists; never replaces it.
Result<void> renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
Result<void> removeFile(const std::filesystem::path& p);
// Returns once the folder's entries (names created, renamed into or removed from it) are on the
// storage device (fsync of the folder). Windows offers no such call for a folder and NTFS
// journals those changes itself, so there it does nothing.
Result<void> flushFolder(const std::filesystem::path& folder);
// Sets the file's modification time to milliseconds since 1970-01-01 00:00:00 UTC (as finely as
// the file system keeps it), following links; its other times stay as they are.
Result<void> setModTime(const std::filesystem::path& p, std::int64_t unixMillis);

class File {
public:
  enum class Mode {
    Read,              // existing file, read only
    WriteCreate,       // write only, created if missing, never truncated
    WriteExisting,     // write only, existing file, never truncated
    ReadWriteTruncate, // read and write, created if missing, truncated
    CreateExclusive,   // read and write, fails with file_exists when the file exists
  };
  static Result<File> open(const std::filesystem::path& p, Mode mode, int createMode = 0600);

  File() = default;
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  Result<FileStatus> stat() const;
  // Short reads happen only at the end of the file; 0 means the end.
  Result<std::size_t> readAt(std::int64_t offset, std::span<char> buf) const;
  // Writes all of it or fails.
  Result<void> writeAt(std::int64_t offset, std::string_view bytes);
  // Asks the system to begin writing these bytes to storage now and returns without waiting
  // for them (Linux); elsewhere it does nothing. A later flushData then has less left to wait
  // for. A hint: it reports nothing.
  void startWriteback(std::int64_t offset, std::int64_t length);
  // Returns once the file's bytes, and its size, are on the storage device, so that they
  // outlive a power cut (fdatasync; FlushFileBuffers on Windows, which needs a file open for
  // writing).
  Result<void> flushData();
  Result<void> close();
  // Gives the open file exactly these permission bits where the system has them (an existing
  // file keeps its old bits when it is opened).
  Result<void> setMode(int mode);
  bool isOpen() const;

private:
  std::intptr_t handle_ = -1; // a file descriptor, or a Windows HANDLE
};

// ---- Programs ------------------------------------------------------------------------------

// A program looked up on the search path (PATH) and its arguments, passed through unchanged.
struct Command {
  std::string program;
  std::vector<std::string> args;
};

// Starts the program with null standard input, output and error, apart from the console's
// Ctrl+C, and does not wait for it; nothing of it is left behind when it ends. A program that is
// not found fails with std::errc::no_such_file_or_directory, here and below.
Result<void> startDetached(const Command& c);
// Starts it with null standard input, output and error, and waits; gives the exit status
// (128 + the signal number for a POSIX child ended by a signal).
Result<int> runQuiet(const Command& c);

struct Captured {
  int exitStatus = 0;
  std::string out; // the whole standard output
};
// Starts it with null standard input and error, collects standard output, and waits.
Result<Captured> runCaptured(const Command& c);

// ---- Desktop -------------------------------------------------------------------------------

// Opens the address in the default browser (rundll32 url.dll on Windows, xdg-open or open
// elsewhere). Not waited for.
Result<void> openInBrowser(std::string_view url);
// Shows the folder in the file manager (explorer.exe on Windows, xdg-open or open elsewhere).
// Not waited for.
Result<void> showFolder(const std::filesystem::path& folder);
// Adds the DER certificate to the current user's trusted roots: the "Root" store on Windows, the
// user's NSS database on Linux when NSS's certutil is installed. Waits; prints nothing; its
// outcome is not reported, since nothing may depend on it.
void trustRootCertificate(const std::filesystem::path& cerFile);
// Shows the desktop's open-file dialog with several files allowed and waits for the user. The
// chosen full paths come back as UTF-8, one a line; a cancelled dialog gives "". Fails when no
// dialog can be shown.
Result<std::string> pickFiles();

// ---- Media types ---------------------------------------------------------------------------

// The media type that the system registers for a file-name extension given in lower case with
// its dot (".mov"), as the system gives it, parameters included: the extension's "Content Type"
// in the Windows registry; elsewhere the shared MIME table (/etc/mime.types) when there is one.
// "" when the system knows none.
std::string registeredMediaType(std::string_view extension);

// ---- Process limits ------------------------------------------------------------------------

// Raises the process's soft limit on open descriptors to its hard limit, where there is such a
// limit (POSIX; Windows has none for sockets). Linux's usual soft limit of 1024 lets one device
// that holds about a thousand idle connections keep every other client out. Quietly leaves the
// limit as it was when the system refuses.
void raiseOpenFileLimit();

// ---- Memory --------------------------------------------------------------------------------

// Gives the system back what the process holds resident but does not use now: free heap pages,
// and the pages of program and library code and read-only data that were touched once (most of
// them at start-up, making keys and certificates) and are found again in the page cache when
// touched next (Linux: malloc_trim and madvise; Windows: the working-set trim). Costs the next
// touch of each page a soft page fault. For a process that has gone quiet.
void releaseIdleMemory();
// The CPU time all the process's threads have spent, user and system.
std::chrono::microseconds processCpuTime();

// ---- Console -------------------------------------------------------------------------------

// Makes the console show UTF-8 output as such (Windows code page 65001; a no-op elsewhere).
void useUtf8Console();

// The console as the agent needs it while it lives. On Windows: standard output and error in
// binary mode, so that a line ends in "\n" alone through a pipe or a file, as elsewhere (the C
// runtime's text mode would write "\r\n"), and useUtf8Console. The console's code pages as they
// were come back when the object is destroyed, or at restoreConsole, whichever comes first, so
// the user's console is left as it was found. Nothing to do elsewhere. One object at a time.
class Utf8Console {
public:
  Utf8Console();
  ~Utf8Console();
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;
};
// Gives the console back its code pages now, for an end of the process that runs no destructors
// (std::_Exit); the live Utf8Console then has nothing left to do.
void restoreConsole();

enum class StopSignal { Interrupt, Terminate };

// Registers for interrupt (Ctrl+C, Ctrl+Break, SIGINT) and termination (console closed, log-off,
// shutdown, SIGTERM, SIGHUP) into a queue with room for one signal. Later signals are dropped, and
// the handlers stay in place while the object lives, so a second Ctrl+C cannot end the process
// early: keep it alive until the shutdown is done. On Windows a console close, log-off or
// shutdown is held back until the process exits by itself (Windows allows a few seconds). One
// object at a time.
class StopSignals {
public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // Blocks until the first signal.
  StopSignal wait();
};

} // namespace zuvo::platform
