// Handlers whose routes exist but whose work is still to come answer the plain not-found reply,
// never a success they did not earn.
#include "agent/agent.hpp"
#include "http/reply.hpp"

namespace zuvo {

#define ZUVO_NOT_YET_BUILT(name)                                                                   \
  void Agent::name(http::ResponseWriter& w, const http::Request&) {                                \
    http::notFound(w);                                                                             \
  }

ZUVO_NOT_YET_BUILT(listFiles)
ZUVO_NOT_YET_BUILT(pickFiles)
ZUVO_NOT_YET_BUILT(removeFile)
ZUVO_NOT_YET_BUILT(downloadFile)

} // namespace zuvo
