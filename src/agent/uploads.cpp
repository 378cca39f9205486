// The upload routes: the protocol lives in uploads/, these adapters only hand it the folders.
#include "agent/agent.hpp"
#include "http/json_reply.hpp"
#include "platform/platform.hpp"
#include "uploads/protocol.hpp"

namespace zuvo {
namespace {

uploads::UploadDirs uploadDirs(const Agent& a) {
  return {.partialDir = a.partialDir, .recvDir = a.recvDir};
}

} // namespace

void Agent::uploadStart(http::ResponseWriter& w, const http::Request& r) {
  uploads::uploadStart(uploadDirs(*this), w, r);
}

void Agent::uploadStatus(http::ResponseWriter& w, const http::Request& r) {
  uploads::uploadStatus(uploadDirs(*this), w, r);
}

void Agent::uploadChunk(http::ResponseWriter& w, const http::Request& r) {
  uploads::uploadChunk(uploadDirs(*this), w, r);
}

void Agent::uploadFinish(http::ResponseWriter& w, const http::Request& r) {
  uploads::uploadFinish(uploadDirs(*this), w, r);
}

// Shows the received folder on the PC's desktop (Explorer on Windows). Not waited for, and
// whether it could be started makes no difference to the phone.
void Agent::openReceived(http::ResponseWriter& w, const http::Request&) {
  (void)platform::showFolder(recvDir);
  http::jsonOut(w, 200, json::Object{{"ok", true}});
}

} // namespace zuvo
