#include "offered/download.hpp"

#include "base/utf8.hpp"
#include "http/path.hpp"
#include "http/reply.hpp"
#include "http/serve_content.hpp"
#include "platform/platform.hpp"

#include <mutex>
#include <optional>

namespace zuvo::offered {
namespace {

class FileContent final : public http::Seekable {
public:
  explicit FileContent(const platform::File& f) : file_(f) {}
  Result<std::size_t> readAt(std::int64_t offset, std::span<char> buf) override {
    return file_.readAt(offset, buf);
  }

private:
  const platform::File& file_;
};

bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::optional<SendFile> lookUp(const RegistryRef& reg, const std::string& id) {
  std::shared_lock lock(reg.mu);
  const auto it = reg.files.find(id);
  if (it == reg.files.end())
    return std::nullopt;
  return it->second;
}

} // namespace

std::string contentDisposition(std::string_view name) {
  std::string plain;
  plain.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const utf8::Rune r = utf8::decode(name, i);
    if (r.value == U'"' || (r.valid && isControl(r.value))) {
      plain.push_back('_');
    } else {
      plain.append(name.substr(i, r.width));
    }
    i += r.width;
  }
  return "inline; filename=\"" + plain + "\"; filename*=UTF-8''" + http::escapePathSegment(name);
}

void downloadFile(const RegistryRef& reg, http::ResponseWriter& w, const http::Request& r) {
  std::string_view id = r.path;
  if (id.starts_with("/file/"))
    id.remove_prefix(6);
  const auto rec = lookUp(reg, std::string(id));
  if (!rec)
    return http::notFound(w);
  // Opened anew for each request, and closed when `file` goes, on every way out.
  const auto file =
      platform::File::open(platform::pathFromUtf8(rec->Path), platform::File::Mode::Read);
  if (!file)
    return http::notFound(w);
  const auto st = file->stat();
  // A folder opens for reading on POSIX systems but not on Windows, and a FIFO or a device has
  // no size to offer (a FIFO would hold the handler until a writer came): none is served.
  if (!st || !st->isRegular)
    return http::notFound(w);

  auto& h = w.header();
  h.set("Content-Type", rec->Type);
  h.set("Content-Disposition", contentDisposition(rec->Name));
  h.set("Accept-Ranges", "bytes");
  h.set("Cache-Control", "no-store");
  FileContent content(*file);
  http::serveContent(w, r, rec->Name, st->modUnix, st->size, content);
}

} // namespace zuvo::offered
