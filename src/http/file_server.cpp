#include "http/file_server.hpp"

#include "http/path.hpp"
#include "http/reply.hpp"
#include "http/serve_content.hpp"
#include "http/text.hpp"

#include <string>

namespace zuvo::http {

namespace {

// The last element of a slash-separated path, ignoring final slashes.
std::string_view baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/')
    p.remove_suffix(1);
  if (p.empty())
    return ".";
  if (p == "/")
    return p;
  return p.substr(p.rfind('/') + 1);
}

// A redirect relative to the request's own URL, so that it stays right when the tree is served
// below a prefix.
void localRedirect(ResponseWriter& w, const Request& r, std::string_view relative) {
  std::string url = escapePath(relative);
  if (!r.rawQuery.empty())
    url += "?" + r.rawQuery;
  w.header().set("Location", std::move(url));
  w.writeHeader(301);
}

void dirList(ResponseWriter& w, const std::vector<DirEntry>& entries) {
  std::string page =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const DirEntry& e : entries) {
    const std::string name = e.isDir ? e.name + "/" : e.name;
    // The href is a path reference: a "?" or "#" in a name must not start a query or fragment.
    page += "<a href=\"" + htmlEscape(escapePath(name)) + "\">" + htmlEscape(name) + "</a>\n";
  }
  page += "</pre>\n";
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.header().set("Content-Length", std::to_string(page.size()));
  (void)w.write(page);
}

void sendFile(ResponseWriter& w, const Request& r, std::string_view name, std::string_view bytes) {
  SeekableBytes src(bytes);
  serveContent(w, r, baseName(name), std::nullopt, src.size(), src);
}

void serveTree(const MemFS& fs, ResponseWriter& w, const Request& r) {
  const std::string url = r.path.starts_with('/') ? r.path : "/" + r.path;
  if (url.ends_with("/index.html"))
    return localRedirect(w, r, "./");

  const std::string clean = lexicalClean(url); // rooted, so ".." cannot climb out
  const std::string name = clean == "/" ? "." : clean.substr(1);
  if (fs.isDir(name)) {
    if (!url.ends_with('/'))
      return localRedirect(w, r, std::string(baseName(url)) + "/");
    const std::string index = (name == "." ? std::string() : name + "/") + "index.html";
    if (const auto bytes = fs.readFile(index))
      return sendFile(w, r, index, *bytes);
    if (const auto entries = fs.readDir(name))
      return dirList(w, *entries);
    return notFound(w);
  }
  const auto bytes = fs.readFile(name);
  if (!bytes)
    return notFound(w);
  if (url.ends_with('/'))
    return localRedirect(w, r, "../" + std::string(baseName(url)));
  sendFile(w, r, name, *bytes);
}

} // namespace

Handler fileServer(MemFS fs) {
  return [fs = std::move(fs)](ResponseWriter& w, const Request& r) { serveTree(fs, w, r); };
}

} // namespace zuvo::http
