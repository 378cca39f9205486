// The offered-file handlers live in offered/; the Agent lends them its registry, its lock and
// its state file.
#include "agent/agent.hpp"
#include "offered/download.hpp"
#include "offered/list_remove.hpp"
#include "offered/pick.hpp"

namespace zuvo::agent {
namespace {

offered::RegistryRef registryOf(Agent& a) {
  return {a.mu, a.files, [&a] { a.saveState(); }};
}

} // namespace

// The page polls this list; the texts' revision rides along, so the page fetches the texts only
// when they changed, with no second timer.
void Agent::listFiles(http::ResponseWriter& w, const http::Request&) {
  offered::listFiles(registryOf(*this), w, json::Object{{"texts_revision", texts.revision()}});
}

void Agent::pickFiles(http::ResponseWriter& w, const http::Request&) {
  offered::pickFiles(registryOf(*this), w);
}

void Agent::removeFile(http::ResponseWriter& w, const http::Request& r) {
  offered::removeFile(registryOf(*this), w, r);
}

void Agent::downloadFile(http::ResponseWriter& w, const http::Request& r) {
  offered::downloadFile(registryOf(*this), w, r);
}

} // namespace zuvo::agent
