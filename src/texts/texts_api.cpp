/*
 * Answers the requests that add, list and remove texts, turning each into calls on a TextStore and
 * one JSON reply. A body passes through readBody first, which sends the error reply itself when it
 * gives nothing back, so its callers just return. A new text is then checked for UTF-8, decoded,
 * trimmed and measured, in that order, before the store sees it; the log line is written only once
 * it is stored.
 */
#include "texts/texts_api.hpp"

#include "base/log.hpp"
#include "http/json_reply.hpp"
#include "json/read.hpp"
#include "texts/text_rules.hpp"

#include <chrono>
#include <optional>
#include <span>

namespace zuvo::texts {
namespace {

using http::jsonOut;

// Enough for the longest text even with every character sent as a \u escape (6 bytes each).
constexpr std::size_t kBodyLimit = 1 << 20;

// Only writes the reply: the caller has to return right after it, or a second reply would follow.
void fail(http::ResponseWriter& w, int status, std::string_view error) {
  jsonOut(w, status, json::Object{{"error", error}, {"ok", false}});
}

constexpr std::string_view kTooLong = "El texto es demasiado largo (máximo 64 KiB)";

// The body, or a reply already sent: 413 with `tooLarge` past kBodyLimit, 400 when it cannot be
// read whole.
std::optional<std::string> readBody(http::ResponseWriter& w, const http::Request& r,
                                    std::string_view tooLarge) {
  std::string body;
  char buf[16 * 1024];
  for (;;) {
    auto n = r.body.read(std::span<char>(buf));
    if (!n) {
      fail(w, 400, "La petición no llegó completa");
      return std::nullopt;
    }
    // A read of zero bytes marks the end of the body, so an empty body comes back as an empty
    // string, not as nullopt.
    if (*n == 0)
      return body;
    body.append(buf, *n);
    // Tested after each piece, so memory use stays within kBodyLimit plus one 16 KiB buffer
    // however much the client sends. A body of exactly 1,048,576 bytes still passes.
    if (body.size() > kBodyLimit) {
      fail(w, 413, tooLarge);
      return std::nullopt;
    }
  }
}

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "192.168.1.20" from "192.168.1.20:51234", "fe80::1" from "[fe80::1]:51234".
std::string_view peerIP(std::string_view remoteAddr) {
  // The last colon is the one before the port, since an IPv6 address has colons of its own.
  // Without any colon the result is empty and logReceived leaves out the parentheses.
  const auto colon = remoteAddr.rfind(':');
  std::string_view ip = remoteAddr.substr(0, colon == std::string_view::npos ? 0 : colon);
  if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']')
    ip = ip.substr(1, ip.size() - 2);
  return ip;
}

void logReceived(const TextEntry& t, const http::Request& r) {
  const std::string_view origin = originName(t.From);
  std::string line = "Texto recibido";
  if (!origin.empty())
    line += " desde " + std::string(origin);
  if (const auto ip = peerIP(r.remoteAddr); !ip.empty())
    line += " (" + std::string(ip) + ")";
  // The size counts UTF-8 bytes, not characters: a lone "ñ" is logged as 2 bytes.
  line += ": " + std::to_string(t.Text.size()) + (t.Text.size() == 1 ? " byte" : " bytes");
  log::line(line);
}

void addText(TextStore& store, http::ResponseWriter& w, const http::Request& r) {
  const auto body = readBody(w, r, kTooLong);
  if (!body)
    return;
  // JSON is UTF-8 by definition; the reader would quietly turn bad bytes into U+FFFD.
  if (!isValidUtf8(*body))
    return fail(w, 400, "El texto no es UTF-8 válido");
  std::string text, from;
  if (!json::decodeWhole(*body, {{"text", &text}, {"from", &from}}))
    return fail(w, 400, "La petición no es un JSON válido");
  // Trimming comes before both size checks, so blanks alone count as empty and 65,536 letters
  // followed by a newline still fit. The trimmed view is a prefix of text, so resize only cuts the
  // end.
  text.resize(trimTrailingSpace(text).size());
  if (text.empty())
    return fail(w, 400, "El texto está vacío");
  if (text.size() > kMaxTextBytes)
    return fail(w, 413, kTooLong);
  // text is moved away here; what follows must use kept.
  const TextEntry kept = store.add(std::move(text), knownOrigin(from), unixNow());
  logReceived(kept, r);
  // The revision is read after add has let go of its locks, so it may already include another
  // request's change.
  jsonOut(w, 200, json::Object{{"id", kept.ID}, {"ok", true}, {"revision", store.revision()}});
}

void listTexts(const TextStore& store, http::ResponseWriter& w) {
  // One call copies the texts and their revision under the same lock, so the two belong together.
  const auto listing = store.list();
  json::List texts; // never made when there are none, so the reply says null as "files" does
  for (const auto& t : listing.newestFirst)
    texts.push_back(entryForm(t));
  jsonOut(w, 200,
          json::Object{{"ok", true}, {"revision", listing.revision}, {"texts", std::move(texts)}});
}

} // namespace

void textsRoute(TextStore& store, http::ResponseWriter& w, const http::Request& r) {
  if (r.method == "POST")
    return addText(store, w, r);
  if (r.method == "GET" || r.method == "HEAD")
    return listTexts(store, w);
  // The header has to be in place before fail writes the reply.
  w.header().set("Allow", "GET, HEAD, POST");
  fail(w, 405, "Método no permitido");
}

void removeText(TextStore& store, http::ResponseWriter& w, const http::Request& r) {
  const auto body = readBody(w, r, "La petición es demasiado grande");
  if (!body)
    return;
  std::string id;
  if (!json::decodeWhole(*body, {{"id", &id}}))
    return fail(w, 400, "La petición no es un JSON válido");
  (void)store.remove(id);
  // Removing the same id twice gives the same answer; the second time the revision does not move
  // on its account.
  jsonOut(w, 200, json::Object{{"ok", true}, {"revision", store.revision()}});
}

} // namespace zuvo::texts
