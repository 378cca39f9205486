/*
 * Checks the text side of running programs on Windows: quoting arguments into one command line,
 * converting between UTF-8 and UTF-16, and listing the paths to try for a program name. These are
 * plain string functions, so the tests call no Windows API. Quoting is checked twice, against
 * expected text and by splitting the line again with commandLineToArgv, a reader written here
 * independently of the quoting code.
 */
#include "platform/platform.hpp"
#include "platform/win_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvo::platform {
namespace {

// CommandLineToArgvW's rules, written down from its documentation: the first word runs to the
// next quote when it starts with one, else to the first blank; later words treat 2n backslashes
// before a quote as n backslashes and a quote that toggles quoting, 2n+1 as n backslashes and a
// literal quote, and backslashes before anything else as themselves.
std::vector<std::string> commandLineToArgv(std::string_view line) {
  std::vector<std::string> argv;
  std::size_t i = 0;
  std::string first;
  // In the program's word a backslash has no special meaning and a quote cannot be escaped, so
  // this branch only looks for the closing quote. An unclosed one runs to the end of the line.
  if (i < line.size() && line[i] == '"') {
    for (++i; i < line.size() && line[i] != '"'; ++i)
      first.push_back(line[i]);
    if (i < line.size())
      ++i;
  } else {
    for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i)
      first.push_back(line[i]);
  }
  argv.push_back(first);
  for (;;) {
    // Blanks are skipped before looking for the end, so trailing blanks add no empty argument.
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
      ++i;
    if (i >= line.size())
      break;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (c == '\\') {
        // The whole run of backslashes is counted first, because its meaning depends on what
        // follows. Three before a quote give one backslash and a literal quote; two give one
        // backslash and leave the quote to toggle; two before a letter stay two.
        std::size_t n = 0;
        for (; i < line.size() && line[i] == '\\'; ++i)
          ++n;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1)
            arg.push_back(line[i++]); // an even run leaves the quote to toggle
        } else {
          arg.append(n, '\\');
        }
      } else if (c == '"') {
        // Inside quotes, a doubled quote stands for one literal quote and quoting goes on. The
        // test for quoted keeps an empty argument, written as two quotes, from being read this
        // way.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (!quoted && (c == ' ' || c == '\t')) {
        break;
      } else {
        arg.push_back(c);
        ++i;
      }
    }
    // Pushed even when empty, so a pair of quotes alone still counts as an argument.
    argv.push_back(arg);
  }
  return argv;
}

TEST(WindowsCommandLine, QuotesEachArgumentSoItComesBackUnchanged) {
  struct Row {
    std::string arg, quoted;
  } rows[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"C:\\dir\\", "C:\\dir\\"}, // no blank, so no quotes, so no doubling
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"end\\\\", "end\\\\"},
      {"x y\\\\", "\"x y\\\\\\\\\""},
      {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
      {"http://127.0.0.1:8765/", "http://127.0.0.1:8765/"},
      {"C:\\Users\\José\\Downloads\\Zuvo Received",
       "\"C:\\Users\\José\\Downloads\\Zuvo Received\""},
      {"日本語 ファイル", "\"日本語 ファイル\""},
      {"new\nline", "\"new\nline\""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(quoteWindowsArgument(row.arg), row.quoted) << row.arg;
    // The expected text pins the exact form, with quotes only where needed; the round trip shows
    // that this form is read back as the same argument.
    const std::string line = windowsCommandLine({"prog", {row.arg}});
    EXPECT_EQ(line, "prog " + row.quoted);
    EXPECT_EQ(commandLineToArgv(line), (std::vector<std::string>{"prog", row.arg})) << line;
  }
}

TEST(WindowsCommandLine, KeepsEveryArgumentOfACommandInOrder) {
  const Command commands[] = {
      {"certutil", {"-user", "-addstore", "Root", "C:\\Users\\Ana María\\AppData\\Local\\ca.cer"}},
      {"powershell.exe", {"-NoProfile", "-STA", "-Command", "if($x -eq 'OK'){ \"a b\" }"}},
      {"C:\\Program Files\\tool.exe", {"", "", "\\\\server\\share\\", "\\\"", "\\"}},
      {"prog", {}},
  };
  // Runs of empty arguments and arguments ending in a backslash are the risky neighbours: a
  // wrongly escaped closing quote would swallow the blank and merge two arguments.
  for (const Command& c : commands) {
    std::vector<std::string> want{c.program};
    want.insert(want.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(commandLineToArgv(windowsCommandLine(c)), want) << windowsCommandLine(c);
  }
  // The program's own path is quoted too when it holds a blank; otherwise the first word would end
  // at C:\Program.
  EXPECT_EQ(windowsCommandLine({"C:\\Program Files\\tool.exe", {"a"}}),
            "\"C:\\Program Files\\tool.exe\" a");
}

TEST(Utf16, ConvertsBothWays) {
  struct Row {
    std::string utf8;
    std::u16string utf16;
  } rows[] = {
      {"", u""},
      {"plain ASCII", u"plain ASCII"},
      {"José", u"Jos\u00e9"},
      {"menú €", u"men\u00fa \u20ac"},
      {"日本", u"\u65e5\u672c"},
      {"😀", u"\xD83D\xDE00"},
      {"a\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
       u"a\x7F\x80\x7FF\x800\xFFFF\xDBFF\xDFFF"}, // the edges of each length
      {"Wi\xE2\x80\x91"
       "Fi",
       u"Wi\x2011"
       "Fi"},
  };
  // Each row is converted in both directions, so the table holds well-formed text only. One
  // literal in it is split before "Fi" because a hex escape would take the F as another digit.
  for (const Row& row : rows) {
    EXPECT_EQ(utf8ToUtf16(row.utf8), row.utf16) << row.utf8;
    EXPECT_EQ(utf16ToUtf8(row.utf16), row.utf8) << row.utf8;
  }
}

TEST(Utf16, ReplacesIllFormedUtf8) {
  struct Row {
    std::string utf8;
    std::u16string utf16;
  } rows[] = {
      {"\x80", u"\xFFFD"},                               // lone continuation
      {"a\xC3", u"a\xFFFD"},                             // cut short at the end
      {"\xC3(", u"\xFFFD("},                             // cut short before ASCII
      {"\xE2\x82", u"\xFFFD"},                           // one maximal subpart, one replacement
      {"\xE2\x82z", u"\xFFFDz"},                         //
      {"\xC0\xAF", u"\xFFFD\xFFFD"},                     // overlong forms never start a sequence
      {"\xE0\x80\x80", u"\xFFFD\xFFFD\xFFFD"},           // overlong three bytes
      {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},           // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"}, // above U+10FFFF
      {"\xF0\x9F\x98", u"\xFFFD"},
      {"\xFF\xFE", u"\xFFFD\xFFFD"},
  };
  // One way only: a replacement character does not tell which bytes it stood for, so these rows
  // cannot come back.
  for (const Row& row : rows)
    EXPECT_EQ(utf8ToUtf16(row.utf8), row.utf16) << row.utf8;
}

TEST(Utf16, ReplacesUnpairedSurrogates) {
  // EF BF BD is U+FFFD in UTF-8. A high surrogate at the end and a low one at the start each
  // become one replacement.
  EXPECT_EQ(utf16ToUtf8(u"a\xD800"), "a\xEF\xBF\xBD");
  EXPECT_EQ(utf16ToUtf8(u"\xDC00z"), "\xEF\xBF\xBDz");
  // Only the first high surrogate is replaced. The second must still pair with the low one after
  // it, giving U+1F600, so the converter may not consume two units on a failed pair.
  EXPECT_EQ(utf16ToUtf8(u"\xD83D\xD83D\xDE00"), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST(WindowsProgramLookup, SearchesPathFoldersOnly) {
  using V = std::vector<std::string>;
  // Folder order comes first, then .com before .exe within each folder.
  EXPECT_EQ(windowsProgramCandidates("certutil", "C:\\Windows\\system32;C:\\Windows"),
            (V{"C:\\Windows\\system32\\certutil.com", "C:\\Windows\\system32\\certutil.exe",
               "C:\\Windows\\certutil.com", "C:\\Windows\\certutil.exe"}));
  // Empty entries are skipped, quotes around a folder are taken off, a trailing backslash is not
  // doubled, and a name that has its extension gets no other.
  EXPECT_EQ(windowsProgramCandidates("explorer.exe", ";C:\\stand-ins\\;\"C:\\Program Files\\x\";"),
            (V{"C:\\stand-ins\\explorer.exe", "C:\\Program Files\\x\\explorer.exe"}));
  EXPECT_EQ(windowsProgramCandidates("PowerShell.EXE", "D:\\p"), (V{"D:\\p\\PowerShell.EXE"}));
  // A name with a folder in it is not looked up on PATH; only the extensions are tried.
  EXPECT_EQ(windowsProgramCandidates("C:\\tools\\picker", "D:\\p"),
            (V{"C:\\tools\\picker.com", "C:\\tools\\picker.exe"}));
  EXPECT_EQ(windowsProgramCandidates("rundll32", ""), V{});
}

} // namespace
} // namespace zuvo::platform
