#include "platform/platform.hpp"

namespace zuvo::platform {

// Adds the certificate to the current user's "Root" store (trusted root certification
// authorities). Windows asks the user to confirm the first time; the console shows nothing.
void trustRootCertificate(const std::filesystem::path& cerFile) {
  (void)runQuiet({"certutil", {"-user", "-addstore", "Root", pathToUtf8(cerFile)}});
}

} // namespace zuvo::platform
