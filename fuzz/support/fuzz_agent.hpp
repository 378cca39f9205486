// An Agent record for the targets that serve the agent's own route tables: folders in a
// temporary folder (removed when the process ends), a fixed token, the compiled-in web folder and
// one offered file. No CA, no trust store and no LAN address are involved; the desktop programs the
// handlers start (the file dialog, the folder window) are never found, so they fail at once.
#pragma once

#include "agent/agent.hpp"

#include <filesystem>
#include <string_view>

namespace zuvo::fuzz {

class FuzzAgent {
public:
  // The token the seeds carry, in the header, the query or the cookie.
  static constexpr std::string_view kToken = "00112233445566778899aabbccddeeff0011";
  // The id of the offered file, served under "/file/".
  static constexpr std::string_view kOfferedID = "0123456789abcdef01234567";

  FuzzAgent();
  FuzzAgent(const FuzzAgent&) = delete;
  FuzzAgent& operator=(const FuzzAgent&) = delete;

  agent::Agent& agent() { return agent_; }
  // Puts back what the last input changed: the uploads in both folders and the offered files.
  void reset();

private:
  std::filesystem::path root_;
  agent::Agent agent_;
  offered::Registry initialFiles_;
};

} // namespace zuvo::fuzz
