#include "offered/list_remove.hpp"

#include "http/json_reply.hpp"
#include "http/query.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace zuvo::offered {

void listFiles(const RegistryRef& reg, http::ResponseWriter& w, json::Object more) {
  std::unique_lock lock(reg.mu);
  std::vector<SendFile> listed;
  for (auto it = reg.files.begin(); it != reg.files.end();) {
    // No folder test: a path that has become a folder stays, with the size the system gives.
    const auto st = platform::statPath(platform::pathFromUtf8(it->second.Path));
    if (!st) {
      it = reg.files.erase(it);
      continue;
    }
    it->second.Size = st->size;
    it->second.ModUnix = st->modUnix;
    listed.push_back(it->second);
    ++it;
  }
  std::sort(listed.begin(), listed.end(),
            [](const SendFile& a, const SendFile& b) { return a.ModUnix > b.ModUnix; });
  json::List files; // never made when the registry is empty, so the reply says null
  for (const auto& f : listed)
    files.push_back(replyForm(f));
  more.insert_or_assign("files", std::move(files));
  more.insert_or_assign("ok", true);
  http::jsonOut(w, 200, more);
}

void removeFile(const RegistryRef& reg, http::ResponseWriter& w, const http::Request& r) {
  const std::string id = http::firstQueryValue(r.rawQuery, "id");
  {
    std::unique_lock lock(reg.mu);
    reg.files.erase(id);
  }
  reg.save();
  http::jsonOut(w, 200, json::Object{{"ok", true}});
}

} // namespace zuvo::offered
