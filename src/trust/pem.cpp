/*
 * Turns PEM text into labelled byte strings and back. Decoding has two stages: nextBegin finds a
 * BEGIN at the start of a line, and blockAt parses from there through Lines, giving a whole block
 * or nothing. The search then resumes one character past that BEGIN, so a good block that follows
 * a broken one is still found. The file functions wrap this around the platform's file calls, and
 * readPEM also wipes the text it read.
 */
#include "trust/pem.hpp"

#include "platform/platform.hpp"
#include "trust/base64.hpp"

#include <openssl/crypto.h>

namespace zuvo::trust {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::size_t kLineChars = 64;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// Hands out the text line by line, without the line feed and without trailing blanks (files
// edited on Windows end their lines in CR LF).
class Lines {
public:
  Lines(std::string_view text, std::size_t from) : text_(text), pos_(from) {}
  bool next(std::string_view& line) {
    // After a last line without a line feed, pos_ is size + 1, hence >= rather than ==. Text that
    // ends in a line feed gives no extra empty line: "a\n" yields "a" and then false.
    if (pos_ >= text_.size())
      return false;
    std::size_t eol = text_.find('\n', pos_);
    if (eol == std::string_view::npos)
      eol = text_.size();
    line = text_.substr(pos_, eol - pos_);
    while (!line.empty() && isSpace(line.back()))
      line.remove_suffix(1);
    pos_ = eol + 1;
    return true;
  }

private:
  std::string_view text_;
  std::size_t pos_;
};

std::optional<PemBlock> blockAt(std::string_view text, std::size_t at) {
  Lines lines(text, at);
  std::string_view line;
  if (!lines.next(line) || !line.starts_with(kBegin) || !line.ends_with(kDashes) ||
      line.size() < kBegin.size() + kDashes.size())
    return std::nullopt;
  const std::string_view label =
      line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size());

  // Sized once, so that no copy of a key's Base64 is left behind in memory by a reallocation.
  std::string body;
  body.reserve(text.size() - at);
  const auto wipeBody = [&body] { OPENSSL_cleanse(body.data(), body.size()); };
  bool inHeaders = true;
  while (lines.next(line)) {
    if (line.starts_with(kEnd)) {
      // The END label must equal the BEGIN label exactly. A block that lacks its END therefore
      // fails at the END of the block after it, and the caller's search then finds that later
      // block by itself.
      if (line.substr(kEnd.size()) != std::string(label) + std::string(kDashes))
        return std::nullopt;
      auto bytes = base64Decode(body);
      wipeBody();
      if (!bytes)
        return std::nullopt;
      return PemBlock{std::string(label), std::move(*bytes)};
    }
    // Base64 has no colon, so a colon marks a header. The first line without one, even a blank
    // line, ends the headers for good.
    if (inHeaders && line.find(':') != std::string_view::npos)
      continue;
    inHeaders = false;
    for (char c : line)
      if (!isSpace(c))
        body += c;
  }
  wipeBody();
  return std::nullopt; // no END line
}

// The start of the next block at or after `from`: BEGIN counts only at the start of a line.
std::size_t nextBegin(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find(kBegin, from); at != std::string_view::npos;
       at = text.find(kBegin, at + 1))
    if (at == 0 || text[at - 1] == '\n')
      return at;
  return std::string_view::npos;
}

} // namespace

std::optional<PemBlock> decodePEM(std::string_view text) {
  for (std::size_t at = nextBegin(text, 0); at != std::string_view::npos;
       at = nextBegin(text, at + 1))
    if (auto block = blockAt(text, at))
      return block;
  return std::nullopt;
}

std::vector<PemBlock> decodeAllPEM(std::string_view text) {
  std::vector<PemBlock> out;
  for (std::size_t at = nextBegin(text, 0); at != std::string_view::npos;
       at = nextBegin(text, at + 1))
    if (auto block = blockAt(text, at))
      out.push_back(std::move(*block));
  return out;
}

std::string encodePEM(std::string_view label, std::string_view bytes) {
  const std::string b64 = base64Encode(bytes);
  std::string out;
  // The fixed parts take 32 characters and a last, partial line adds one more line feed, so 40
  // covers both and the string does not grow while it is filled.
  out.reserve(b64.size() + b64.size() / kLineChars + 2 * label.size() + 40);
  out.append(kBegin).append(label).append(kDashes).append("\n");
  // append stops at the end of b64, so 136 characters give lines of 64, 64 and 8.
  for (std::size_t i = 0; i < b64.size(); i += kLineChars)
    out.append(b64, i, kLineChars).append("\n");
  out.append(kEnd).append(label).append(kDashes).append("\n");
  return out;
}

std::string readPEM(const std::filesystem::path& path, std::string_view label) {
  auto text = platform::readWholeFile(path);
  if (!text)
    return {};
  auto block = decodePEM(*text);
  OPENSSL_cleanse(text->data(), text->size());
  // Only the first good block is looked at: a key that follows a certificate in the same file is
  // not found. A block with the wrong label may still be a key, so its bytes are wiped too.
  if (!block || block->label != label) {
    if (block)
      OPENSSL_cleanse(block->bytes.data(), block->bytes.size());
    return {};
  }
  // block->bytes is not a local variable of its own, so without the move it would be copied and a
  // second copy of the key left behind.
  return std::move(block->bytes);
}

std::vector<PemBlock> readAllPEM(const std::filesystem::path& path) {
  auto text = platform::readWholeFile(path);
  return text ? decodeAllPEM(*text) : std::vector<PemBlock>{};
}

Result<void> writePEM(const std::filesystem::path& path, std::string_view label,
                      std::string_view bytes, int mode) {
  return platform::writeWholeFile(path, encodePEM(label, bytes), mode);
}

} // namespace zuvo::trust
