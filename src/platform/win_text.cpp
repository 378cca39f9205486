#include "platform/win_text.hpp"

#include "platform/platform.hpp"

#include <cstdint>

namespace zuvo::platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

struct LeadRule {
  int continuations;
  unsigned char secondLow, secondHigh; // the second byte has a narrower range after some leads
};

// Well-formed UTF-8 byte sequences (Unicode table 3-7); no continuations for a byte that never
// starts a sequence.
LeadRule leadRule(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF)
    return {1, 0x80, 0xBF};
  if (b == 0xE0)
    return {2, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
    return {2, 0x80, 0xBF};
  if (b == 0xED)
    return {2, 0x80, 0x9F}; // no UTF-16 surrogates
  if (b == 0xF0)
    return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3)
    return {3, 0x80, 0xBF};
  if (b == 0xF4)
    return {3, 0x80, 0x8F}; // nothing above U+10FFFF
  return {0, 0, 0};
}

void appendUtf8(std::string& out, char32_t cp) {
  auto put = [&out](std::uint32_t v) { out.push_back(static_cast<char>(v)); };
  const auto v = static_cast<std::uint32_t>(cp);
  if (v < 0x80) {
    put(v);
  } else if (v < 0x800) {
    put(0xC0 | (v >> 6));
    put(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    put(0xE0 | (v >> 12));
    put(0x80 | ((v >> 6) & 0x3F));
    put(0x80 | (v & 0x3F));
  } else {
    put(0xF0 | (v >> 18));
    put(0x80 | ((v >> 12) & 0x3F));
    put(0x80 | ((v >> 6) & 0x3F));
    put(0x80 | (v & 0x3F));
  }
}

bool isHigh(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool isLow(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size())
    return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (asciiLower(s[s.size() - suffix.size() + i]) != suffix[i])
      return false;
  return true;
}

} // namespace

std::u16string utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    const LeadRule rule = leadRule(b);
    if (rule.continuations == 0) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    auto cp = static_cast<char32_t>(b & (0x3F >> rule.continuations));
    std::size_t j = i + 1;
    bool whole = true;
    for (int k = 0; k < rule.continuations; ++k, ++j) {
      const unsigned char low = k == 0 ? rule.secondLow : 0x80;
      const unsigned char high = k == 0 ? rule.secondHigh : 0xBF;
      if (j >= utf8.size()) {
        whole = false;
        break;
      }
      const auto c = static_cast<unsigned char>(utf8[j]);
      if (c < low || c > high) {
        whole = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!whole) {
      // The lead and the continuations that fit are one maximal ill-formed subsequence; the
      // byte that broke it starts afresh.
      out.push_back(kReplacement);
      i = j;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i = j;
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t c = utf16[i];
    if (isHigh(c) && i + 1 < utf16.size() && isLow(utf16[i + 1])) {
      appendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                          (static_cast<char32_t>(utf16[i + 1]) - 0xDC00));
      ++i;
    } else if (isHigh(c) || isLow(c)) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, c);
    }
  }
  return out;
}

// The C runtime's rule: backslashes are literal unless a quote follows them, so only runs of
// backslashes before a quote (or before the closing quote that we add) are doubled.
std::string quoteWindowsArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, '\\');
  out.push_back('"');
  return out;
}

// The first word follows a simpler rule: it runs to the next quote when it starts with one, else
// to the first blank, and backslashes mean nothing in it. File names cannot hold a quote.
std::string windowsCommandLine(const Command& c) {
  std::string line;
  if (c.program.empty() || c.program.find_first_of(" \t") != std::string::npos) {
    line = "\"" + c.program + "\"";
  } else {
    line = c.program;
  }
  for (const std::string& arg : c.args) {
    line.push_back(' ');
    line += quoteWindowsArgument(arg);
  }
  return line;
}

std::vector<std::string> windowsProgramCandidates(std::string_view program,
                                                  std::string_view pathVariable) {
  std::vector<std::string> names;
  if (endsWithNoCase(program, ".exe") || endsWithNoCase(program, ".com")) {
    names.emplace_back(program);
  } else {
    // The order of PATHEXT's default; scripts (.bat, .cmd) are left out because CreateProcessW
    // would hand them to cmd.exe, whose quoting rules differ from the ones above.
    names.push_back(std::string(program) + ".com");
    names.push_back(std::string(program) + ".exe");
  }
  if (program.find_first_of("\\/:") != std::string_view::npos)
    return names;

  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= pathVariable.size()) {
    std::size_t end = pathVariable.find(';', start);
    if (end == std::string_view::npos)
      end = pathVariable.size();
    std::string_view dir = pathVariable.substr(start, end - start);
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
      dir = dir.substr(1, dir.size() - 2);
    if (dir.empty())
      continue;
    const bool hasSeparator = dir.back() == '\\' || dir.back() == '/';
    for (const std::string& name : names)
      out.push_back(std::string(dir) + (hasSeparator ? "" : "\\") + name);
  }
  return out;
}

} // namespace zuvo::platform
