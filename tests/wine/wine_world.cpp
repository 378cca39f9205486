#include "wine/wine_world.hpp"

#include "support/file_text.hpp"

#include <algorithm>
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

constexpr const char* kStandIns[] = {"certutil", "powershell", "explorer", "rundll32"};

// Z:\ is the root of this machine's file system in every Wine prefix.
std::string windowsPathOf(const fs::path& p) {
  std::string s = "Z:" + p.string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// Runs a program to its end with the given environment; its exit status.
int run(std::vector<std::string> argv, std::vector<std::string> env) {
  std::vector<char*> a, e;
  for (auto& s : argv)
    a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env)
    e.push_back(s.data());
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0)
    return -1;
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

} // namespace

std::filesystem::path windowsAgentBinary() {
  return ZUVO_WINDOWS_AGENT;
}
std::filesystem::path standInBinary() {
  return ZUVO_STAND_IN;
}

WineWorld::WineWorld() {
  std::random_device rd;
  root_ = fs::temp_directory_path() / ("zuvo-wine-" + std::to_string(rd()));
  prefix_ = root_ / "prefix";
  bin_ = root_ / "bin";
  fs::create_directories(bin_);
  fs::create_directories(root_ / "home");
  for (const char* name : kStandIns)
    fs::copy_file(standInBinary(), bin_ / (std::string(name) + ".exe"));

  std::vector<std::string> argv{"wine", "wineboot", "--init"};
  if (run(argv, wineEnv()) != 0)
    throw std::runtime_error("wineboot failed in " + prefix_.string());
  // Wine names the profile after the user that runs it.
  for (const auto& entry : fs::directory_iterator(prefix_ / "drive_c" / "users")) {
    const std::string name = entry.path().filename().string();
    if (name != "Public" && entry.is_directory()) {
      profile_ = entry.path();
      windowsProfile_ = "C:\\users\\" + name;
    }
  }
  if (profile_.empty())
    throw std::runtime_error("no user profile in " + prefix_.string());
}

WineWorld::~WineWorld() {
  (void)run({"wineserver", "-k"}, wineEnv());
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::filesystem::path WineWorld::dataDir() const {
  return profile_ / "AppData" / "Local" / "Tolvareth" / "Zuvo";
}

std::vector<std::string> WineWorld::wineEnv() const {
  // No display: Wine then shows no window and asks for no Mono or Gecko, which nothing needs.
  // Wine links the profile's Downloads and Documents to folders of HOME, so HOME is the scratch
  // folder's too, and it makes no menu entries there.
  static constexpr const char* kDropped[] = {
      "WINEPREFIX=",      "WINEDEBUG=", "WINEPATH=",        "WINEDLLOVERRIDES=", "DISPLAY=",
      "WAYLAND_DISPLAY=", "HOME=",      "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",    "XDG_CACHE_HOME="};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    if (std::none_of(std::begin(kDropped), std::end(kDropped),
                     [&](const char* d) { return kv.rfind(d, 0) == 0; }))
      env.push_back(kv);
  }
  env.push_back("WINEPREFIX=" + prefix_.string());
  env.push_back("WINEDEBUG=-all");
  env.push_back("HOME=" + (root_ / "home").string());
  env.push_back("WINEDLLOVERRIDES=mscoree=;mshtml=;winemenubuilder.exe=d");
  env.push_back("WINEPATH=" + windowsPathOf(bin_));
  return env;
}

void WineWorld::answer(const std::string& program, const std::string& out, int status) const {
  std::ofstream(bin_ / (program + ".out"), std::ios::binary) << out;
  std::ofstream(bin_ / (program + ".status"), std::ios::binary) << status;
}

std::string WineWorld::commandLine(const std::string& program) const {
  return slurp(bin_ / (program + ".cmdline"));
}

AgentLaunch WineWorld::launch() const {
  AgentLaunch l;
  l.argv = {"wine", windowsAgentBinary().string()};
  l.env = wineEnv();
  l.outPath = root_ / "stdout.txt";
  l.errPath = root_ / "stderr.txt";
  l.dataDir = dataDir();
  l.stdoutPipe = true;
  return l;
}

} // namespace zuvo::test
