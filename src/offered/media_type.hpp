// The media type an offered file is served with, decided once when it is picked.
#pragma once

#include <string>
#include <string_view>

namespace zuvo::offered {

// The path's extension (from the last "." after the last "\" or "/"), lower-cased, looked up in
// the system's table, then in a built-in table of common types; .m4v/.mp4, .mov and .heic/.heif
// are always video/mp4, video/quicktime and image/heic, whatever the tables say, because those
// are what the phone's players and photo library accept; anything else unknown is
// application/octet-stream.
std::string mediaType(std::string_view path);

} // namespace zuvo::offered
