// The texts' routes live in texts/; these adapters only hand them the Agent's store.
#include "agent/agent.hpp"
#include "texts/texts_api.hpp"

namespace zuvo::agent {

void Agent::listOrAddTexts(http::ResponseWriter& w, const http::Request& r) {
  texts::textsRoute(texts, w, r);
}

void Agent::removeText(http::ResponseWriter& w, const http::Request& r) {
  texts::removeText(texts, w, r);
}

} // namespace zuvo::agent
