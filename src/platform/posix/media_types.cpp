#include "platform/mime_types_file.hpp"
#include "platform/platform.hpp"

namespace zuvo::platform {

// Read once, on first use: the table changes only when packages are installed.
std::string registeredMediaType(std::string_view extension) {
  static const auto table = [] {
    for (const char* file : {"/etc/mime.types", "/etc/apache2/mime.types"}) {
      if (auto text = readWholeFile(file))
        return parseMimeTypes(*text);
    }
    return std::map<std::string, std::string, std::less<>>{};
  }();
  const auto it = table.find(extension);
  return it == table.end() ? std::string() : it->second;
}

} // namespace zuvo::platform
