#include "base/owned.hpp"
#include "platform/platform.hpp"
#include "platform/posix/posix_error.hpp"
#include "platform/posix/search_path.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zuvo::platform {
namespace {

void destroyActions(posix_spawn_file_actions_t* a) {
  posix_spawn_file_actions_destroy(a);
}
void destroyAttr(posix_spawnattr_t* a) {
  posix_spawnattr_destroy(a);
}

struct SpawnOptions {
  int stdoutFd = -1;     // -1: the null device
  bool ownGroup = false; // keeps a terminal's Ctrl+C, meant for the agent, away from the child
};

// posix_spawnp searches PATH itself and reports a missing program (ENOENT) as its result.
Result<pid_t> spawn(const Command& c, const SpawnOptions& opt) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(c.program.c_str()));
  for (const std::string& a : c.args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actionsStore;
  if (int err = posix_spawn_file_actions_init(&actionsStore); err != 0)
    return posix::failErrno("start " + c.program, err);
  const Owned<posix_spawn_file_actions_t, destroyActions> actions(&actionsStore);
  posix_spawnattr_t attrStore;
  if (int err = posix_spawnattr_init(&attrStore); err != 0)
    return posix::failErrno("start " + c.program, err);
  const Owned<posix_spawnattr_t, destroyAttr> attr(&attrStore);

  int err = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (err == 0) {
    err = opt.stdoutFd >= 0
              ? posix_spawn_file_actions_adddup2(actions.get(), opt.stdoutFd, 1)
              : posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  }
  if (err == 0)
    err = posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors that other layers opened without close-on-exec (sockets) stay with the agent.
  if (err == 0)
    err = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
#endif

  int flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  if (opt.ownGroup)
    flags |= POSIX_SPAWN_SETPGROUP;
  sigset_t none;
  sigemptyset(&none);
  // The agent catches or ignores some of these; the child starts with the ordinary treatment.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
    sigaddset(&defaults, sig);
  if (err == 0)
    err = posix_spawnattr_setflags(attr.get(), static_cast<short>(flags));
  if (err == 0)
    err = posix_spawnattr_setsigmask(attr.get(), &none);
  if (err == 0)
    err = posix_spawnattr_setsigdefault(attr.get(), &defaults);
  if (err == 0 && opt.ownGroup)
    err = posix_spawnattr_setpgroup(attr.get(), 0);
  if (err != 0)
    return posix::failErrno("start " + c.program, err);

  pid_t pid = -1;
  err = posix_spawnp(&pid, c.program.c_str(), actions.get(), attr.get(), argv.data(), environ);
  if (err != 0)
    return posix::failErrno("start " + c.program, err);
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status); // the shells' convention
  return -1;
}

void* reap(void* pidAsPointer) {
  waitExit(static_cast<pid_t>(reinterpret_cast<std::intptr_t>(pidAsPointer)));
  return nullptr;
}

// Close-on-exec from the start, so that a child started at the same moment by another thread
// does not hold the write end open and keep the reader from seeing the end.
bool makePipe(int fds[2]) {
#if defined(__APPLE__)
  if (::pipe(fds) != 0)
    return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#else
  return ::pipe2(fds, O_CLOEXEC) == 0;
#endif
}

void closeFd(int fd) {
  if (fd >= 0)
    ::close(fd);
}

} // namespace

// Nobody waits for the child, so a small detached thread does, and no zombie stays behind. A
// process-wide SIGCHLD setting would do the same but would break the waits of runQuiet.
Result<void> startDetached(const Command& c) {
  auto pid = spawn(c, {.ownGroup = true});
  if (!pid)
    return std::unexpected(pid.error());
  // When no thread can be made the child still runs; only its exit status lingers.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    pthread_create(&thread, &attr, reap, reinterpret_cast<void*>(static_cast<std::intptr_t>(*pid)));
    pthread_attr_destroy(&attr);
  }
  return {};
}

Result<int> runQuiet(const Command& c) {
  auto pid = spawn(c, {});
  if (!pid)
    return std::unexpected(pid.error());
  return waitExit(*pid);
}

Result<Captured> runCaptured(const Command& c) {
  int fds[2] = {-1, -1};
  if (!makePipe(fds))
    return posix::failErrno("pipe", errno);
  auto pid = spawn(c, {.stdoutFd = fds[1]});
  closeFd(fds[1]);
  if (!pid) {
    closeFd(fds[0]);
    return std::unexpected(pid.error());
  }
  Captured got;
  char buf[16 * 1024];
  int readErr = 0;
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      got.out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      readErr = errno;
      break;
    }
  }
  closeFd(fds[0]);
  got.exitStatus = waitExit(*pid); // after closing: a child still writing gets SIGPIPE, not stuck
  if (readErr != 0)
    return posix::failErrno("read output of " + c.program, readErr);
  return got;
}

std::optional<std::filesystem::path> posix::findOnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (program.find('/') != std::string_view::npos || path == nullptr)
    return std::nullopt;
  std::string_view rest = path;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty entry means the current folder; this lookup, like the agent, never uses it.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / program;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos)
      break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

} // namespace zuvo::platform
