// The real agent binary as a user starts it, in a scratch world of its own: HOME and LOCALAPPDATA
// point into a temporary folder, and stand-ins for the programs the agent starts (certutil,
// xdg-open, zenity, ...) come first on PATH and record how they were called.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace zuvo::test {

class AgentWorld {
public:
  AgentWorld();
  ~AgentWorld();
  AgentWorld(const AgentWorld&) = delete;
  AgentWorld& operator=(const AgentWorld&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path dataDir() const;
  std::filesystem::path recvDir() const { return home() / "Downloads" / "Zuvo Received"; }
  std::filesystem::path binDir() const { return root_ / "bin"; }

  // A stand-in program: a shell script that appends its name and arguments (one per line,
  // then a line "--") to calls.log, then runs `body`.
  void addProgram(const std::string& name, const std::string& body = "exit 0");
  // Every recorded call of the program, each as its argument list.
  std::vector<std::vector<std::string>> calls(const std::string& name) const;

  // A variable that every agent started in this world finds in its environment, e.g. DISPLAY
  // so that the file dialog (a stand-in) is tried at all. Set before the agent starts.
  void setEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  const std::map<std::string, std::string>& env() const { return env_; }

private:
  std::filesystem::path root_;
  std::map<std::string, std::string> env_;
};

// How an agent is started: its command, its whole environment, where its standard output and
// error go, and its data folder as this machine sees it.
struct AgentLaunch {
  std::vector<std::string> argv;
  std::vector<std::string> env; // "NAME=value"
  std::filesystem::path outPath, errPath, dataDir;
  // Standard output is a pipe, read into outPath as it comes, instead of the file itself.
  bool stdoutPipe = false;
};

class AgentProcess {
public:
  // `launcher` runs before the agent, e.g. {"unshare", "--net"} for a namespace with no LAN.
  explicit AgentProcess(const AgentWorld& world, std::vector<std::string> launcher = {});
  // Another program than the build's agent, or the agent in another world (e.g. under Wine).
  explicit AgentProcess(AgentLaunch launch);
  ~AgentProcess(); // interrupts and reaps the agent if it still runs
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Waits until the banner's last line is out; false if the agent exited or time ran out.
  bool waitForBanner(std::chrono::seconds limit = std::chrono::seconds(60));
  // Waits for the process to end; the exit status, or nullopt on time-out.
  std::optional<int> waitForExit(std::chrono::seconds limit = std::chrono::seconds(30));
  void signal(int sig);

  std::string out() const; // standard output so far
  std::string err() const; // standard error so far
  std::vector<std::string> bannerLines() const;
  int setupPort() const;
  int appPort() const;
  std::string token() const;
  std::string appURL(const std::string& path) const;   // https://127.0.0.1:PORT + path
  std::string setupURL(const std::string& path) const; // http://127.0.0.1:PORT + path
  std::string caPath() const;                          // the local CA's PEM file
  pid_t pid() const { return pid_; }

private:
  std::filesystem::path outPath_, errPath_;
  std::filesystem::path dataDir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread outPump_;
  std::atomic<bool> stopPump_{false};
};

// The agent binary that the build made.
std::filesystem::path agentBinary();

} // namespace zuvo::test
