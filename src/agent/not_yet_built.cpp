// Handlers whose routes exist but whose work is still to come answer the plain not-found reply,
// never a success they did not earn.
#include "agent/agent.hpp"
#include "http/reply.hpp"

namespace zuvo {

#define ZUVO_NOT_YET_BUILT(name) \
  void Agent::name(http::ResponseWriter& w, const http::Request&) { http::notFound(w); }

ZUVO_NOT_YET_BUILT(setupPage)
ZUVO_NOT_YET_BUILT(mobileConfig)
ZUVO_NOT_YET_BUILT(caCER)
ZUVO_NOT_YET_BUILT(uploadStart)
ZUVO_NOT_YET_BUILT(uploadStatus)
ZUVO_NOT_YET_BUILT(uploadChunk)
ZUVO_NOT_YET_BUILT(uploadFinish)
ZUVO_NOT_YET_BUILT(openReceived)

}  // namespace zuvo
