/*
 * Turns the text that the file dialog gives back into registry entries and a JSON reply. pickFiles
 * splits the output with pickedPaths, has offerPath look up each path and build its record, then
 * stores the record under the registry lock and collects its reply form. A path that yields no
 * record is skipped without failing the others.
 */
#include "offered/pick.hpp"

#include "base/random_hex.hpp"
#include "base/utf8.hpp"
#include "base/win_path.hpp"
#include "http/json_reply.hpp"
#include "offered/media_type.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace zuvo::offered {
namespace {

// White space in Unicode's sense, not only ASCII's.
bool isSpace(char32_t c) {
  constexpr char32_t kOthers[] = {0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return (c >= U'\t' && c <= U'\r') || c == U' ' || (c >= 0x2000 && c <= 0x200A) ||
         std::ranges::find(kOthers, c) != std::end(kOthers);
}

std::string_view trimSpace(std::string_view s) {
  // Both start at the opposite end, so text that is empty or all white space keeps begin >= end
  // and gives an empty view. For " a b " begin becomes 1 and end 4, which leaves "a b".
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    // An undecodable byte counts as content, so it is never trimmed away.
    if (!r.valid || !isSpace(r.value)) {
      begin = std::min(begin, i);
      end = i + r.width;
    }
    i += r.width;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view{};
}

} // namespace

std::vector<std::string> pickedPaths(std::string_view output) {
  std::string text;
  text.reserve(output.size());
  for (char c : output)
    if (c != '\r')
      text.push_back(c);
  std::vector<std::string> paths;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = trimSpace(rest.substr(0, nl));
    if (!line.empty())
      paths.emplace_back(line);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }
  return paths;
}

std::optional<SendFile> offerPath(std::string path) {
  const auto st = platform::statPath(platform::pathFromUtf8(path));
  if (!st || st->isDirectory)
    return std::nullopt;
  SendFile f;
  f.ID = randomHex(12);
  f.Name = std::string(winpath::lastElement(path));
  f.Type = mediaType(path);
  // Moved only now, since the name and the type above are read from path.
  f.Path = std::move(path);
  f.Size = st->size;
  f.ModUnix = st->modUnix;
  return f;
}

void pickFiles(const RegistryRef& reg, http::ResponseWriter& w) {
  const auto output = platform::pickFiles(); // for as long as the user likes: no lock held
  if (!output) {
    http::jsonOut(w, 500, json::Object{{"error", "No pude abrir el selector"}, {"ok", false}});
    return;
  }
  json::List added; // never made when nothing is added, so the reply says null
  for (auto& path : pickedPaths(*output)) {
    auto f = offerPath(std::move(path));
    if (!f)
      continue;
    {
      // Covers the map alone; the reply is built from the local record, which is copied into the
      // map.
      std::unique_lock lock(reg.mu);
      reg.files.insert_or_assign(f->ID, *f);
    }
    added.push_back(replyForm(*f));
  }
  reg.save();
  http::jsonOut(w, 200, json::Object{{"files", std::move(added)}, {"ok", true}});
}

} // namespace zuvo::offered
