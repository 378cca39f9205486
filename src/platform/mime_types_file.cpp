/*
 * Parses the table line by line: cuts off the comment, splits the rest into fields and maps each
 * extension to the line's first field.
 */
#include "platform/mime_types_file.hpp"

#include <vector>

namespace zuvo::platform {
namespace {

// The views point into the caller's text, which must outlive them. A carriage return separates
// fields too, so CRLF line ends leave none on the last extension.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
      ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
      ++i;
    if (i > start)
      out.push_back(line.substr(start, i - start));
  }
  return out;
}

} // namespace

std::map<std::string, std::string, std::less<>> parseMimeTypes(std::string_view text) {
  std::map<std::string, std::string, std::less<>> types;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    const auto f = fields(line);
    // Field 0 is the type: "video/mp4 mp4 m4v" adds .mp4 and .m4v, and a blank line never reaches
    // f[0].
    for (std::size_t i = 1; i < f.size(); ++i) {
      std::string ext(".");
      ext += f[i];
      types.insert_or_assign(std::move(ext), std::string(f[0]));
    }
  }
  return types;
}

} // namespace zuvo::platform
