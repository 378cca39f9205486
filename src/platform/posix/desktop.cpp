#include "platform/platform.hpp"

#include <cstdlib>

namespace zuvo::platform {
namespace {

#if defined(__APPLE__)
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != '\0')
      return true;
  }
  return false;
}
#endif

// zenity and kdialog both end with status 1 and print nothing when the user cancels. Any other
// outcome without status 0 means that no dialog could be shown.
Result<std::string> dialogOutput(const Command& c) {
  auto got = runCaptured(c);
  if (!got)
    return std::unexpected(got.error());
  if (got->exitStatus == 0)
    return std::move(got->out);
  if (got->exitStatus == 1 && got->out.empty())
    return std::string();
  return fail(c.program + ": exit status " + std::to_string(got->exitStatus));
}

} // namespace

Result<void> openInBrowser(std::string_view url) {
  return startDetached({kOpener, {std::string(url)}});
}

Result<void> showFolder(const std::filesystem::path& folder) {
  return startDetached({kOpener, {pathToUtf8(folder)}});
}

#if defined(__APPLE__)
Result<std::string> pickFiles() {
  // A cancel (error -128) becomes an empty answer inside the script, so that status 1 keeps
  // meaning failure.
  return dialogOutput({"osascript",
                       {"-e", "set out to \"\"", "-e", "try", "-e",
                        "set picked to choose file with prompt \"Elegir archivos\" with "
                        "multiple selections allowed",
                        "-e", "repeat with f in picked", "-e",
                        "set out to out & POSIX path of f & linefeed", "-e", "end repeat", "-e",
                        "on error number -128", "-e", "end try", "-e", "return out"}})
      .and_then([](std::string out) -> Result<std::string> {
        // osascript ends what the script returns with one more line feed.
        if (out == "\n")
          out.clear();
        return out;
      });
}
#else
// zenity first (GNOME and most desktops), then kdialog (KDE). Without a display both would
// fail exactly as a cancel does, so that case is refused up front.
Result<std::string> pickFiles() {
  if (!hasDisplay())
    return fail("no desktop to show the file dialog on (DISPLAY is not set)");
  auto zenity = dialogOutput(
      {"zenity", {"--file-selection", "--multiple", "--separator=\n", "--title=Elegir archivos"}});
  if (zenity || !isNotFound(zenity.error()))
    return zenity;
  return dialogOutput(
      {"kdialog",
       {"--title", "Elegir archivos", "--getopenfilename", "--multiple", "--separate-output"}});
}
#endif

} // namespace zuvo::platform
