/*
 * Runs the agent as a child process inside a throwaway directory tree and lets tests read back
 * what it printed and which helper programs it called. A world holds the home and program
 * directories; launchIn turns it into arguments, environment and output paths, and the process
 * constructor spawns from those. Standard output and error end up in files, so the accessors
 * reread and parse the file on every call. Ports, token and URLs therefore exist only once the
 * banner is written: call waitForBanner first. The world must outlive the process, as its
 * destructor deletes the tree holding those files.
 */
#include "support/agent/agent_process.hpp"

#include "support/file_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zuvo::test {
namespace {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

} // namespace

std::filesystem::path agentBinary() {
  return ZUVO_AGENT_BINARY;
}

AgentWorld::AgentWorld() {
  std::random_device rd;
  root_ = std::filesystem::temp_directory_path() / ("zuvo-world-" + std::to_string(rd()));
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(binDir());
}

AgentWorld::~AgentWorld() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ec);
}

// Lies below the LOCALAPPDATA value that launchIn sets, so the two paths must change together. The
// constructor does not create it.
std::filesystem::path AgentWorld::dataDir() const {
  return root_ / "localappdata" / "Tolvareth" / "Zuvo";
}

// Writes a shell script that logs its call before running the body, so the call is recorded even
// if the body exits early. Running "foo a b" appends the lines foo, a, b and "--", which calls()
// reads back. The stream is a temporary and closes at the end of its statement, before the file
// becomes executable; Linux refuses to execute a file still open for writing.
void AgentWorld::addProgram(const std::string& name, const std::string& body) {
  const auto path = binDir() / name;
  std::ofstream(path) << "#!/bin/sh\n"
                      << "{ printf '%s\\n' '" << name
                      << "'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done;"
                      << " printf -- '--\\n'; } >> '" << (root_ / "calls.log").string() << "'\n"
                      << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Returns the arguments of each finished call to the named program, oldest first and without the
// name itself. All programs share one log, so records of others are parsed and skipped. A record
// with no closing "--" yet is left out.
std::vector<std::vector<std::string>> AgentWorld::calls(const std::string& name) const {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> current;
  bool inCall = false;
  for (const auto& line : splitLines(slurp(root_ / "calls.log"))) {
    if (!inCall) {
      inCall = true;
      current = {line};
    } else if (line == "--") {
      if (current.front() == name)
        out.emplace_back(current.begin() + 1, current.end());
      inCall = false;
    } else {
      current.push_back(line);
    }
  }
  return out;
}

namespace {

AgentLaunch launchIn(const AgentWorld& world, std::vector<std::string> launcher) {
  // The agent sees only the scratch world, and no desktop: the stand-ins do the desktop's work.
  static constexpr const char* kDropped[] = {
      "HOME=", "LOCALAPPDATA=", "XDG_DATA_HOME=", "PATH=", "DISPLAY=", "WAYLAND_DISPLAY="};
  AgentLaunch l;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    const bool replaced = std::any_of(std::begin(kDropped), std::end(kDropped),
                                      [&](const char* d) { return kv.rfind(d, 0) == 0; }) ||
                          std::any_of(world.env().begin(), world.env().end(), [&](const auto& set) {
                            // The added "=" makes the whole name match: a world variable FOO
                            // replaces "FOO=1" but leaves "FOOBAR=1" alone.
                            return kv.rfind(set.first + "=", 0) == 0;
                          });
    if (!replaced)
      l.env.push_back(kv);
  }
  l.env.push_back("HOME=" + world.home().string());
  l.env.push_back("LOCALAPPDATA=" + (world.root() / "localappdata").string());
  // The world's programs come first, so they shadow system commands of the same name.
  l.env.push_back("PATH=" + world.binDir().string() + ":/usr/local/bin:/usr/bin:/bin");
  for (const auto& [name, value] : world.env())
    l.env.push_back(name + "=" + value);
  // The agent goes last, so a launcher such as a wrapper command receives it as an argument; with
  // an empty launcher the agent itself is argv[0].
  launcher.push_back(agentBinary().string());
  l.argv = std::move(launcher);
  l.outPath = world.root() / "stdout.txt";
  l.errPath = world.root() / "stderr.txt";
  l.dataDir = world.dataDir();
  return l;
}

} // namespace

AgentProcess::AgentProcess(const AgentWorld& world, std::vector<std::string> launcher)
    : AgentProcess(launchIn(world, std::move(launcher))) {}

AgentProcess::AgentProcess(AgentLaunch launch)
    : outPath_(launch.outPath), errPath_(launch.errPath), dataDir_(launch.dataDir) {
  // These pointers refer to the strings inside launch, which must stay unmodified until
  // posix_spawnp returns. Both arrays need a closing null.
  std::vector<char*> envp;
  for (auto& kv : launch.env)
    envp.push_back(kv.data());
  envp.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // O_CLOEXEC keeps the original pipe ends out of the child; the copy made by dup2 on descriptor 1
  // does not inherit the flag. If the pipe cannot be created, output goes straight to the file.
  if (launch.stdoutPipe && ::pipe2(pipeFds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (auto& a : launch.argv)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // With pid_ at -1, signal, waitForExit and the destructor skip their system calls.
  if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);

  if (pipeFds[0] >= 0) {
    ::close(pipeFds[1]);
    // Polls, so that it ends with this object even while a grandchild still holds the pipe.
    // Emptied here, before anyone waits for the banner in it.
    outPump_ =
        std::thread([this, fd = pipeFds[0],
                     out = std::ofstream(outPath_, std::ios::binary | std::ios::trunc)]() mutable {
          char buf[4096];
          while (!stopPump_) {
            pollfd p{fd, POLLIN, 0};
            // The 50 ms timeout bounds how long the destructor waits for the thread to notice
            // stopPump_.
            if (::poll(&p, 1, 50) <= 0)
              continue;
            const ssize_t got = ::read(fd, buf, sizeof buf);
            if (got <= 0)
              break;
            out.write(buf, got);
            // Flushed per chunk because out() reads the file while the agent is still running.
            out.flush();
          }
          ::close(fd);
        });
  }
}

AgentProcess::~AgentProcess() {
  // Once status_ is set the child has been reaped and its pid may belong to another process, so it
  // must not be signalled.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  stopPump_ = true;
  if (outPump_.joinable())
    outPump_.join();
}

void AgentProcess::signal(int sig) {
  if (pid_ > 0 && !status_)
    ::kill(pid_, sig);
}

// Stores the status, so later calls return it without waiting again. Death by a signal is reported
// as in a shell: SIGKILL, number 9, gives 137. Empty means still running at the limit, or never
// started.
std::optional<int> AgentProcess::waitForExit(std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!status_ && pid_ > 0) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() > until)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

bool AgentProcess::waitForBanner(std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (out().find("Ctrl+C para cerrar.\n") != std::string::npos)
      return true;
    // A zero limit still makes one waitpid check, because the time is tested after it. An agent
    // that exits early thus ends the wait at once.
    if (waitForExit(std::chrono::seconds(0)))
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string AgentProcess::out() const {
  return slurp(outPath_);
}
std::string AgentProcess::err() const {
  return slurp(errPath_);
}
std::vector<std::string> AgentProcess::bannerLines() const {
  return splitLines(out());
}

namespace {
// The port in "<lead><address>:<port>/". Plain string search rather than std::regex: tests read
// the banner from several threads at once, and compiling regexes concurrently races on the
// locale's narrow() cache in libstdc++, which ThreadSanitizer reports.
int portIn(const std::string& text, std::string_view lead) {
  const auto at = text.find(lead);
  if (at == std::string::npos)
    return -1;
  // The search starts after the lead, which contains a colon of its own in "http:".
  const auto colon = text.find(':', at + lead.size());
  if (colon == std::string::npos)
    return -1;
  int port = 0;
  const char* end = text.data() + text.size();
  const auto [next, ec] = std::from_chars(text.data() + colon + 1, end, port);
  // The slash must follow the digits, so a half-written banner ending in ":80" gives -1 rather
  // than a truncated port.
  return ec == std::errc{} && next != end && *next == '/' ? port : -1;
}
} // namespace

int AgentProcess::setupPort() const {
  return portIn(out(), "Primera vez en iPhone: http://");
}
int AgentProcess::appPort() const {
  return portIn(out(), "Zuvo directo: https://");
}
std::string AgentProcess::token() const {
  std::smatch m;
  // The match refers into this string, so it needs a named local that outlives the search.
  const std::string text = out();
  static const std::regex re(R"(\?token=([0-9a-f]+))");
  return std::regex_search(text, m, re) ? m[1].str() : "";
}

} // namespace zuvo::test

namespace zuvo::test {

std::string AgentProcess::appURL(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(appPort()) + path;
}
std::string AgentProcess::setupURL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(setupPort()) + path;
}
std::string AgentProcess::caPath() const {
  return (dataDir_ / "zuvo-tolvareth-ca.crt").string();
}

} // namespace zuvo::test
