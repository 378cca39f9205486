#include "http/preconditions.hpp"

#include "http/http_date.hpp"
#include "http/text.hpp"

namespace zuvo::http {

namespace {

enum class Cond { none, yes, no };

struct Scanned {
  std::string_view tag, rest;
};

// One entity tag, "x" or W/"x", at the start of s; an empty tag when s does not start with one.
Scanned scanETag(std::string_view s) {
  s = trimSpace(s);
  const std::size_t start = s.starts_with("W/") ? 2 : 0;
  if (s.size() < start + 2 || s[start] != '"')
    return {};
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"')
      return {s.substr(0, i + 1), s.substr(i + 1)};
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80))
      return {};
  }
  return {};
}

bool strongMatch(std::string_view a, std::string_view b) {
  return a == b && !a.empty() && a.front() == '"';
}

bool weakMatch(std::string_view a, std::string_view b) {
  if (a.starts_with("W/"))
    a.remove_prefix(2);
  if (b.starts_with("W/"))
    b.remove_prefix(2);
  return a == b;
}

bool isGetOrHead(const Request& r) {
  return r.method == "GET" || r.method == "HEAD";
}

// Walks a list of entity tags: "*" or a match gives `onMatch`, running out gives the opposite.
// A malformed list ends the walk as if nothing matched.
template <class Match> bool listMatches(std::string_view list, Match match) {
  while (true) {
    list = trimSpace(list);
    if (list.empty())
      return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*')
      return true;
    const Scanned s = scanETag(list);
    if (s.tag.empty())
      return false;
    if (match(s.tag))
      return true;
    list = s.rest;
  }
}

Cond ifMatch(ResponseWriter& w, const Request& r) {
  const std::string im = r.header.get("If-Match");
  if (im.empty())
    return Cond::none;
  const std::string etag = w.header().get("ETag");
  return listMatches(im, [&](std::string_view t) { return strongMatch(t, etag); }) ? Cond::yes
                                                                                   : Cond::no;
}

Cond ifUnmodifiedSince(const Request& r, std::optional<std::int64_t> mod) {
  const std::string ius = r.header.get("If-Unmodified-Since");
  if (ius.empty() || !mod)
    return Cond::none;
  const auto t = parseHttpDate(ius);
  if (!t)
    return Cond::none;
  return *mod <= *t ? Cond::yes : Cond::no;
}

// Cond::no means "a listed tag matches", so the request is not served normally.
Cond ifNoneMatch(ResponseWriter& w, const Request& r) {
  const std::string inm = r.header.get("If-None-Match");
  if (inm.empty())
    return Cond::none;
  const std::string etag = w.header().get("ETag");
  return listMatches(inm, [&](std::string_view t) { return weakMatch(t, etag); }) ? Cond::no
                                                                                  : Cond::yes;
}

// Cond::no means "not modified since".
Cond ifModifiedSince(const Request& r, std::optional<std::int64_t> mod) {
  if (!isGetOrHead(r))
    return Cond::none;
  const std::string ims = r.header.get("If-Modified-Since");
  if (ims.empty() || !mod)
    return Cond::none;
  const auto t = parseHttpDate(ims);
  if (!t)
    return Cond::none;
  return *mod <= *t ? Cond::no : Cond::yes;
}

Cond ifRange(ResponseWriter& w, const Request& r, std::optional<std::int64_t> mod) {
  if (!isGetOrHead(r))
    return Cond::none;
  const std::string ir = r.header.get("If-Range");
  if (ir.empty())
    return Cond::none;
  if (const Scanned s = scanETag(ir); !s.tag.empty())
    return strongMatch(s.tag, w.header().get("ETag")) ? Cond::yes : Cond::no;
  if (!mod)
    return Cond::no;
  const auto t = parseHttpDate(ir);
  return t && *t == *mod ? Cond::yes : Cond::no;
}

void writeNotModified(ResponseWriter& w) {
  // A 304 describes no content, so the headers that would describe one go; Last-Modified stays
  // to guide caches unless an ETag does that.
  Header& h = w.header();
  h.del("Content-Type");
  h.del("Content-Length");
  h.del("Content-Encoding");
  if (!h.get("ETag").empty())
    h.del("Last-Modified");
  w.writeHeader(304);
}

} // namespace

Preconditions checkPreconditions(ResponseWriter& w, const Request& r,
                                 std::optional<std::int64_t> modUnix) {
  Cond c = ifMatch(w, r);
  if (c == Cond::none)
    c = ifUnmodifiedSince(r, modUnix);
  if (c == Cond::no) {
    w.writeHeader(412);
    return {.answered = true, .range = {}};
  }
  switch (ifNoneMatch(w, r)) {
  case Cond::no:
    if (isGetOrHead(r))
      writeNotModified(w);
    else
      w.writeHeader(412);
    return {.answered = true, .range = {}};
  case Cond::none:
    if (ifModifiedSince(r, modUnix) == Cond::no) {
      writeNotModified(w);
      return {.answered = true, .range = {}};
    }
    break;
  case Cond::yes:
    break;
  }
  std::string range = r.header.get("Range");
  if (!range.empty() && ifRange(w, r, modUnix) == Cond::no)
    range.clear();
  return {.answered = false, .range = std::move(range)};
}

} // namespace zuvo::http
