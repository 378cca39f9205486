// The upload routes: the protocol lives in uploads/, these adapters only hand it the folders.
// Start-up also clears the partial folder of uploads abandoned long ago.
#include "agent/agent.hpp"
#include "base/log.hpp"
#include "http/json_reply.hpp"
#include "platform/platform.hpp"
#include "uploads/abandoned.hpp"
#include "uploads/protocol.hpp"

#include <chrono>
#include <cstdio>
#include <iterator>

namespace zuvo::agent {
namespace {

uploads::UploadDirs uploadDirs(const Agent& a) {
  return {.partialDir = a.partialDir, .recvDir = a.recvDir};
}

// "980 B", "1.50 KB", "12.0 MB", "120 GB": the way the page shows sizes.
std::string sizeText(std::int64_t n) {
  if (n < 1024)
    return std::to_string(n) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(n) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  const int digits = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  char text[32];
  std::snprintf(text, sizeof text, "%.*f %s", digits, value, kUnits[unit]);
  return text;
}

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

} // namespace

void Agent::removeAbandonedUploads() const {
  const auto removed = uploads::removeAbandoned(partialDir, unixNow());
  if (removed.uploads == 0)
    return;
  const std::string count = std::to_string(removed.uploads);
  log::line("Borré " + count +
            (removed.uploads == 1 ? " subida sin terminar" : " subidas sin terminar") +
            " con más de 7 días sin cambios; liberé " + sizeText(removed.bytes));
}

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

} // namespace zuvo::agent
