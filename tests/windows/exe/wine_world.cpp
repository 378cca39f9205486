#include "windows/exe/wine_world.hpp"

#include "support/agent/local_ca_checks.hpp"
#include "support/file_text.hpp"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;

// The one Wine harness of the tests and benchmarks (tests/support/wine-prefix.sh).
constexpr const char* kWinePrefix = ZUVO_WINE_PREFIX;

// Runs a program to its end; its exit status.
int run(std::vector<std::string> argv) {
  // The pointers lead into argv's own strings, so argv must stay unchanged until the spawn; the
  // null pointer marks the end of the list.
  std::vector<char*> a;
  for (auto& s : argv)
    a.push_back(s.data());
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0)
    return -1;
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A program ended by a signal has no exit status and gives -1, the same as one that could not be
  // started.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

} // namespace

std::filesystem::path windowsAgentBinary() {
  return ZUVO_WINDOWS_AGENT;
}
std::filesystem::path standInBinary() {
  return ZUVO_STAND_IN;
}
std::filesystem::path showDaclBinary() {
  return ZUVO_SHOW_DACL;
}

WineWorld::WineWorld() {
  std::random_device rd;
  root_ = fs::temp_directory_path() / ("zuvo-wine-" + std::to_string(rd()));
  prefix_ = root_ / "prefix";
  bin_ = root_ / "bin";
  fs::create_directories(root_);
  if (run({kWinePrefix, "make", root_.string(), standInBinary().string()}) != 0)
    throw std::runtime_error("no Wine prefix could be made in " + root_.string());
  // Wine names the profile after the user that runs it.
  for (const auto& entry : fs::directory_iterator(prefix_ / "drive_c" / "users")) {
    const std::string name = entry.path().filename().string();
    // Public is shared by all Windows users, so it is passed over; the folder left is the profile
    // of the user running Wine.
    if (name != "Public" && entry.is_directory()) {
      profile_ = entry.path();
      windowsProfile_ = "C:\\users\\" + name;
    }
  }
  if (profile_.empty())
    throw std::runtime_error("no user profile in " + prefix_.string());
}

// The prefix is ended before its files are deleted, so Wine is not still using them. The error
// code keeps a failed removal from throwing out of the destructor.
WineWorld::~WineWorld() {
  (void)run({kWinePrefix, "end", root_.string()});
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::filesystem::path WineWorld::dataDir() const {
  return profile_ / "AppData" / "Local" / "Tolvareth" / "Zuvo";
}

// For "powershell" this writes powershell.out and powershell.status, replacing earlier answers.
// Binary mode keeps line ends such as CR LF as given.
void WineWorld::answer(const std::string& program, const std::string& out, int status) const {
  std::ofstream(bin_ / (program + ".out"), std::ios::binary) << out;
  std::ofstream(bin_ / (program + ".status"), std::ios::binary) << status;
}

std::string WineWorld::commandLine(const std::string& program) const {
  return slurp(bin_ / (program + ".cmdline"));
}

std::string WineWorld::runProgram(const fs::path& exe, const std::vector<std::string>& args) const {
  // The command goes through a shell, so each part is quoted on its own; paths with spaces or
  // backslashes arrive as one argument.
  std::string command = shellQuoted(kWinePrefix) + " run " + shellQuoted(root_.string()) + " " +
                        shellQuoted(exe.string());
  for (const auto& a : args)
    command += " " + shellQuoted(a);
  FILE* p = ::popen((command + " 2>/dev/null </dev/null").c_str(), "r");
  if (p == nullptr)
    return {};
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    out.append(buf, n);
  ::pclose(p);
  return out;
}

AgentLaunch WineWorld::launch() const {
  AgentLaunch l;
  // The harness hands its process over to Wine, and Wine to the agent, so the process started
  // here is the one a signal must reach.
  l.argv = {kWinePrefix, "run", root_.string(), windowsAgentBinary().string()};
  // The agent inherits the whole environment of the test process.
  for (char** e = environ; *e != nullptr; ++e)
    l.env.emplace_back(*e);
  l.outPath = root_ / "stdout.txt";
  l.errPath = root_ / "stderr.txt";
  l.dataDir = dataDir();
  l.stdoutPipe = true;
  return l;
}

} // namespace zuvo::test
