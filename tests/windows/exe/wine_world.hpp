// The Windows agent (the cross-built .exe) as a user starts it, under Wine: a fresh Wine prefix
// in a scratch folder (tests/support/wine-prefix.sh), whose user profile holds the agent's data
// and received folders, and stand-ins for the Windows programs the agent starts (certutil.exe,
// powershell.exe, explorer.exe, rundll32.exe) first on Wine's PATH, each recording the exact
// command line it got.
#pragma once

#include "support/agent/agent_process.hpp"

#include <filesystem>
#include <string>

namespace zuvo::test {

class WineWorld {
public:
  WineWorld();  // makes the prefix; takes a few seconds
  ~WineWorld(); // ends the prefix's Wine server and removes everything
  WineWorld(const WineWorld&) = delete;
  WineWorld& operator=(const WineWorld&) = delete;

  const std::filesystem::path& prefix() const { return prefix_; }
  // The Windows user's profile folder (C:\users\<name>) as this machine sees it.
  const std::filesystem::path& profile() const { return profile_; }
  // The same folder as Windows names it.
  const std::string& windowsProfile() const { return windowsProfile_; }
  std::filesystem::path dataDir() const;
  std::string windowsDataDir() const {
    return windowsProfile_ + "\\AppData\\Local\\Tolvareth\\Zuvo";
  }
  std::filesystem::path recvDir() const { return profile_ / "Downloads" / "Zuvo Received"; }
  std::string windowsRecvDir() const { return windowsProfile_ + "\\Downloads\\Zuvo Received"; }

  // What the stand-in <program> (e.g. "powershell") writes to standard output, and its status.
  void answer(const std::string& program, const std::string& out, int status = 0) const;
  // The command line the stand-in got last, exactly as Windows gave it; "" if never started.
  std::string commandLine(const std::string& program) const;

  // The agent .exe under Wine, with standard output through a pipe.
  AgentLaunch launch() const;
  // Runs another Windows program in the prefix to its end; its standard output.
  std::string runProgram(const std::filesystem::path& exe,
                         const std::vector<std::string>& args) const;

private:
  std::filesystem::path root_, prefix_, bin_, profile_;
  std::string windowsProfile_;
};

// The cross-built agent, the stand-in program and the access-list reader, as the build made them.
std::filesystem::path windowsAgentBinary();
std::filesystem::path standInBinary();
std::filesystem::path showDaclBinary();

} // namespace zuvo::test
