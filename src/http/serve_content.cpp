#include "http/serve_content.hpp"

#include "base/hex.hpp"
#include "http/byte_range.hpp"
#include "http/http_date.hpp"
#include "http/mime.hpp"
#include "http/preconditions.hpp"
#include "http/reply.hpp"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zuvo::http {

namespace {

// 60 hexadecimal digits: a boundary that the content is unlikely to hold by chance.
std::string randomBoundary() {
  std::random_device rd;
  std::string out;
  while (out.size() < 60) {
    unsigned v = rd();
    for (int i = 0; i < 8 && out.size() < 60; ++i, v >>= 4)
      out += hex::kLowerDigits[v & 0xf];
  }
  return out;
}

// An error reply in place of the content: headers that described the content do not describe
// the error text.
void serveError(ResponseWriter& w, std::string_view text, int code) {
  for (std::string_view name : {"Cache-Control", "Content-Encoding", "ETag", "Last-Modified"})
    w.header().del(name);
  replyError(w, text, code);
}

// Copies [start, start+length) of the content to the writer in pieces, read straight into the
// writer's buffer. False when the source failed or ended early, or the client went away.
bool copyRange(ResponseWriter& w, Seekable& src, std::int64_t start, std::int64_t length) {
  while (length > 0) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(kServePieceBytes), length));
    // The writer keeps no more than the span it gave, whatever the source claims.
    const auto n = w.writeFrom(want, [&](std::span<char> into) { return src.readAt(start, into); });
    if (!n || *n == 0)
      return false;
    start += static_cast<std::int64_t>(*n);
    length -= static_cast<std::int64_t>(*n);
  }
  return true;
}

} // namespace

void serveContent(ResponseWriter& w, const Request& r, std::string_view name,
                  std::optional<std::int64_t> modUnix, std::int64_t size, Seekable& content) {
  // The Unix epoch itself counts as "unknown", as a zero time does for file systems.
  if (modUnix == 0)
    modUnix.reset();
  if (modUnix)
    w.header().set("Last-Modified", formatHttpDate(*modUnix));
  const Preconditions pre = checkPreconditions(w, r, modUnix);
  if (pre.answered)
    return;

  std::string ctype;
  if (w.header().has("Content-Type")) {
    ctype = w.header().get("Content-Type");
  } else {
    ctype = typeByExtension(name);
    if (ctype.empty())
      ctype = "application/octet-stream";
    w.header().set("Content-Type", ctype);
  }
  if (size < 0)
    return serveError(w, "negative content size computed", 500);

  auto parsed = parseRange(pre.range, size);
  if (!parsed) {
    if (parsed.error() == RangeError::noOverlap && size == 0) {
      // Some clients send a Range with every request; empty content is simply sent whole.
      parsed.emplace();
    } else if (parsed.error() == RangeError::noOverlap) {
      w.header().set("Content-Range", "bytes */" + std::to_string(size));
      return serveError(w, "invalid range: failed to overlap", 416);
    } else {
      return serveError(w, "invalid range", 416);
    }
  }
  std::vector<ByteRange> ranges = std::move(*parsed);
  std::int64_t asked = 0;
  for (const ByteRange& br : ranges) {
    asked += br.length; // each length is at most size, so this stops before it can overflow
    if (asked > size) {
      ranges.clear(); // more bytes than the whole: a broken or hostile client
      break;
    }
  }

  int code = 200;
  std::int64_t sendSize = size;
  std::string boundary;
  // The boundary line and header of part i, ending with the blank line. Made when needed, so
  // that a request for thousands of tiny ranges does not hold thousands of strings.
  auto partHead = [&](std::size_t i) {
    return (i == 0 ? "--" : "\r\n--") + boundary +
           "\r\nContent-Range: " + ranges[i].contentRange(size) + "\r\nContent-Type: " + ctype +
           "\r\n\r\n";
  };
  if (ranges.size() == 1) {
    code = 206;
    sendSize = ranges[0].length;
    w.header().set("Content-Range", ranges[0].contentRange(size));
  } else if (ranges.size() > 1) {
    code = 206;
    boundary = randomBoundary();
    sendSize = static_cast<std::int64_t>(boundary.size()) + 8; // the closing "\r\n--B--\r\n"
    for (std::size_t i = 0; i < ranges.size(); ++i)
      sendSize += static_cast<std::int64_t>(partHead(i).size()) + ranges[i].length;
    w.header().set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }

  w.header().set("Accept-Ranges", "bytes");
  w.header().set("Content-Length", std::to_string(sendSize));
  w.writeHeader(code);
  if (r.method == "HEAD" || sendSize == 0)
    return;

  if (ranges.size() <= 1) {
    const std::int64_t start = ranges.empty() ? 0 : ranges[0].start;
    (void)copyRange(w, content, start, sendSize);
    return;
  }
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (!w.write(partHead(i)) || !copyRange(w, content, ranges[i].start, ranges[i].length))
      return;
  }
  (void)w.write("\r\n--" + boundary + "--\r\n");
}

} // namespace zuvo::http
