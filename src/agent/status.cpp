#include "agent/agent.hpp"
#include "http/json_reply.hpp"
#include "platform/platform.hpp"

namespace zuvo::agent {

// The computer's name as the system reports it now, or "Windows" when it gives none.
std::string hostName() {
  std::string name = platform::hostName();
  return name.empty() ? "Windows" : name;
}

void Agent::status(http::ResponseWriter& w, const http::Request&) {
  http::jsonOut(w, 200,
                json::Object{{"ip", ip},
                             {"lan", true},
                             {"name", hostName()},
                             {"ok", true},
                             {"received_dir", platform::pathToUtf8(recvDir)}});
}

} // namespace zuvo::agent
