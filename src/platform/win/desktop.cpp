#include "platform/platform.hpp"

namespace zuvo::platform {
namespace {

// One line; the dialog writes each chosen full path on a line of its own, and nothing when the
// user cancels.
constexpr std::string_view kPickCommand =
    "Add-Type -AssemblyName System.Windows.Forms; $d=New-Object "
    "System.Windows.Forms.OpenFileDialog; $d.Multiselect=$true; $d.Filter='Todos los archivos "
    "(*.*)|*.*'; if($d.ShowDialog() -eq 'OK'){ $d.FileNames | ForEach-Object { "
    "[Console]::Out.WriteLine($_) } }";
static_assert(kPickCommand.size() == 254);

} // namespace

Result<void> openInBrowser(std::string_view url) {
  return startDetached({"rundll32", {"url.dll,FileProtocolHandler", std::string(url)}});
}

Result<void> showFolder(const std::filesystem::path& folder) {
  return startDetached({"explorer.exe", {pathToUtf8(folder)}});
}

// How paths outside ASCII reach us intact: PowerShell's [Console]::Out encodes with the console's
// output code page, also when standard output is a pipe. PowerShell is a console program started
// without a console of its own, so it shares the agent's console, whose output code page
// useUtf8Console has set to 65001 at start-up; calling it again here keeps that true whatever
// the caller did. The pipe therefore carries UTF-8 and the command text stays as it is.
Result<std::string> pickFiles() {
  useUtf8Console();
  auto got = runCaptured(
      {"powershell.exe", {"-NoProfile", "-STA", "-Command", std::string(kPickCommand)}});
  if (!got)
    return std::unexpected(got.error());
  if (got->exitStatus != 0)
    return fail("powershell.exe: exit status " + std::to_string(got->exitStatus));
  // Some .NET versions start a UTF-8 stream with a byte-order mark; it is no part of a path.
  if (got->out.starts_with("\xEF\xBB\xBF"))
    got->out.erase(0, 3);
  return std::move(got->out);
}

} // namespace zuvo::platform
