// PEM files (RFC 7468): one labelled block, Base64 in 64-character lines, no headers.
#pragma once

#include "base/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::trust {

struct PemBlock {
  std::string label;
  std::string bytes;
};

// The first well-formed block of the text; text ahead of it is skipped, and so is a broken block.
// Header lines ("Name: value") after the BEGIN line are accepted and dropped.
std::optional<PemBlock> decodePEM(std::string_view text);
// Every well-formed block of the text, in order.
std::vector<PemBlock> decodeAllPEM(std::string_view text);
// "-----BEGIN label-----\n", the Base64 body in lines of 64 characters, "-----END label-----\n";
// every line ends in a line feed.
std::string encodePEM(std::string_view label, std::string_view bytes);

// The content of the file's first PEM block when its label is exactly `label`; empty when the
// file cannot be read, holds no block, or the first block has another label. The file's text
// is wiped from memory before it returns, since it may be a private key.
std::string readPEM(const std::filesystem::path& path, std::string_view label);
// Every block of the file, in order; empty when the file cannot be read or holds none.
std::vector<PemBlock> readAllPEM(const std::filesystem::path& path);
// Creates or truncates the file with the mode and writes one block into it.
Result<void> writePEM(const std::filesystem::path& path, std::string_view label,
                      std::string_view bytes, int mode);

} // namespace zuvo::trust
