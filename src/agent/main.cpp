// The agent's entry: no arguments, no configuration file. Start-up errors are logged and end the
// process with status 1; after that it serves until interrupted and exits 0.
#include "agent/agent.hpp"
#include "agent/routes.hpp"
#include "agent/serve.hpp"
#include "base/log.hpp"
#include "platform/platform.hpp"

int main() {
  zuvo::log::useTimeOfDayPrefix();
  // Before anything opens a socket: each connection holds a descriptor.
  zuvo::platform::raiseOpenFileLimit();
  // Lives until main returns; the stop path, which ends the process without destructors, gives
  // the console back itself.
  const zuvo::platform::Utf8Console console;
  auto agent = zuvo::agent::newAgent();
  if (!agent) {
    zuvo::log::line(agent.error().text);
    return 1;
  }
  return zuvo::agent::serveUntilStopped(**agent, zuvo::agent::setupRoutes(**agent),
                                        zuvo::agent::appRoutes(**agent));
}
