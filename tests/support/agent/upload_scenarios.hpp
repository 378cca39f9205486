// The upload protocol's cases as tables of requests and the replies they must get, with what the
// folders must hold between them. The same tables run in memory through the recorder and, once
// the agent serves them, over real connections on HTTP/1.1 and HTTP/2: only the client differs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zuvo::test::uploads {

// The agent's partial and received folders, as the test made them.
struct Folders {
  std::filesystem::path partial, recv;
};

struct Reply {
  int status = 0;
  std::string contentType;
  std::string body;
};

// How the requests reach the agent.
class UploadClient {
public:
  virtual ~UploadClient() = default;
  // Sends a POST to target (path and query) with the body, and gives what came back.
  virtual Reply post(const std::string& target, const std::string& body) = 0;
};

struct Step {
  std::string target; // "/api/upload/chunk?id=a1&offset=0"
  std::string body;
  int status;
  // The reply's exact body without its final line feed; "{recv}" stands for the received
  // folder's path as a JSON string holds it (without the quotes).
  std::string reply;
  std::function<void(const Folders&)> before = {}; // stages something on the folders
  std::function<void(const Folders&)> after = {};  // checks the folders
};

struct Scenario {
  std::string name;
  std::vector<Step> steps;
  // The scenario removes the received folder and keeps the partial folder, which it can only
  // do where the partial folder lies outside the received one. The agent keeps it inside, so
  // over real connections such a scenario is left out.
  bool partialApart = false;
};

// Every case of the protocol that a client can show: zero-byte files, resuming, replaced
// uploads, cleaned names, offset checks, the declared size, early and repeated finishes, taken
// names, unknown identifiers, decoding of start and finish bodies, and removed folders.
std::vector<Scenario> protocolScenarios();

// Empties both folders (making them again), then runs the steps in order with gtest
// expectations, and stops at the first step whose reply is not the expected one. The agent keeps
// nothing in memory between requests, so one agent can serve every scenario in turn. The
// partial folder may lie inside the received one, as the agent's does; a scenario that needs
// them apart is then skipped, with a note in the test's output.
void runScenario(const Scenario& s, UploadClient& client, const Folders& folders);

} // namespace zuvo::test::uploads
