/*
 * Picks the media type for a path from its extension alone; the file itself is not opened. A short
 * list of overrides beats the system's own table, which beats the built-in list, and a generic
 * binary type is left when none of them knows the extension. The extension is lowered once at the
 * start, because the tables here hold lower-case keys and are compared exactly.
 */
#include "offered/media_type.hpp"

#include "base/win_path.hpp"
#include "platform/platform.hpp"

#include <span>
#include <utility>

namespace zuvo::offered {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Common types for a system whose own table lacks them. Text files carry no charset: on a PC
// they are as often in the local code page as in UTF-8, and a wrong charset garbles worse than
// none.
constexpr Pair kBuiltIn[] = {
    // Images.
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".gif", "image/gif"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".webp", "image/webp"},
    // Video.
    {".3gp", "video/3gpp"},
    {".avi", "video/x-msvideo"},
    {".mkv", "video/x-matroska"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".webm", "video/webm"},
    {".wmv", "video/x-ms-wmv"},
    // Audio.
    {".aac", "audio/aac"},
    {".flac", "audio/flac"},
    {".m4a", "audio/mp4"},
    {".mid", "audio/midi"},
    {".midi", "audio/midi"},
    {".mp3", "audio/mpeg"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".opus", "audio/ogg"},
    {".wav", "audio/wav"},
    {".wma", "audio/x-ms-wma"},
    // Documents.
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".epub", "application/epub+zip"},
    {".odp", "application/vnd.oasis.opendocument.presentation"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".pdf", "application/pdf"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".rtf", "application/rtf"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    // Archives.
    {".7z", "application/x-7z-compressed"},
    {".bz2", "application/x-bzip2"},
    {".gz", "application/gzip"},
    {".rar", "application/vnd.rar"},
    {".tar", "application/x-tar"},
    {".tgz", "application/gzip"},
    {".xz", "application/x-xz"},
    {".zip", "application/zip"},
    // Text and the web's own.
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".ics", "text/calendar"},
    {".js", "text/javascript"},
    {".json", "application/json"},
    {".md", "text/markdown"},
    {".txt", "text/plain"},
    {".vcf", "text/vcard"},
    {".xml", "application/xml"},
};

// These win even over a type the system has registered, so .heif gives image/heic on every
// machine.
constexpr Pair kOverrides[] = {
    {".m4v", "video/mp4"},   {".mp4", "video/mp4"},   {".mov", "video/quicktime"},
    {".heic", "image/heic"}, {".heif", "image/heic"},
};

// Scans in order and compares exactly, dot included. An empty view means no entry, which is
// unambiguous because no row in either table has an empty type.
std::string_view find(std::span<const Pair> table, std::string_view ext) {
  for (const auto& [e, type] : table)
    if (e == ext)
      return type;
  return {};
}

// Changes A to Z only, whatever the locale; bytes of 0x80 and above pass through untouched, so
// UTF-8 stays whole.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
}

} // namespace

std::string mediaType(std::string_view path) {
  const std::string ext = lowerAscii(winpath::extension(path));
  // Without an extension the system is not asked, the tables match nothing, and the generic type
  // at the end applies.
  std::string type = ext.empty() ? std::string() : platform::registeredMediaType(ext);
  if (type.empty())
    type = find(kBuiltIn, ext);
  // Runs after both other sources and replaces their answer: for .mov the result is
  // video/quicktime, whatever type holds by now.
  if (const auto forced = find(kOverrides, ext); !forced.empty())
    type = forced;
  if (type.empty())
    type = "application/octet-stream";
  return type;
}

} // namespace zuvo::offered
