// Text rules of the Windows border that need no Windows to run: UTF-8 <-> UTF-16, the command
// line that CommandLineToArgvW splits back into the exact arguments, and where a program is looked
// for on PATH. Kept portable so that they are tested on every build machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zuvo::platform {

struct Command;

// Ill-formed input never fails: each maximal ill-formed subsequence becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view utf16);

// One argument quoted so that CommandLineToArgvW (and the C runtime) give it back unchanged.
std::string quoteWindowsArgument(std::string_view arg);
// The program name, then every argument; all UTF-8.
std::string windowsCommandLine(const Command& c);

// The files to try, in order, for a program started by name: each PATH folder with the name as
// given when it ends in ".exe" or ".com", else with those endings added. The current folder is
// never searched. A name holding a folder is not searched for.
std::vector<std::string> windowsProgramCandidates(std::string_view program,
                                                  std::string_view pathVariable);

} // namespace zuvo::platform
