/*
 * Builds an agent record by hand on a fresh temporary folder and restores it between inputs. The
 * constructor makes the folders, fills in fixed values and keeps a second copy of the offered
 * files; reset empties the upload folders, removes the texts and puts that copy back. The offered
 * file on disk is written once and not restored.
 */
#include "support/fuzz_agent.hpp"

#include "support/temp_folder.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <span>
#include <string>

namespace zuvo::agent {
std::span<const http::MemFile> webFiles(); // the web folder compiled into the agent
}

namespace zuvo::fuzz {

namespace {

// Accepts a folder that already exists and hands the path back, so calls can be nested in
// expressions.
std::filesystem::path makeDir(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) {
    std::fprintf(stderr, "fuzz set-up: cannot make %s\n", p.c_str());
    std::exit(2);
  }
  return p;
}

void emptyFolder(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

} // namespace

FuzzAgent::FuzzAgent() : root_(makeTempFolder("zuvo-fuzz-agent-")) {
  // The programs the handlers would start are looked up on an empty search path.
  ::setenv("PATH", makeDir(root_ / "no-programs").c_str(), 1);
  ::unsetenv("DISPLAY");

  agent::Agent& a = agent_;
  a.dataDir = makeDir(root_ / "data");
  a.recvDir = makeDir(root_ / "Downloads" / "Zuvo Received");
  a.partialDir = makeDir(a.recvDir / ".partial");
  a.statePath = a.dataDir / "state.json";
  a.texts.load(a.dataDir / std::string(texts::kTextsFile));
  a.ip = "192.168.77.2";
  a.token = std::string(kToken);
  a.caDER = "0\x82\x01\x0a fuzz certificate bytes";
  a.setupPort = 8765;
  a.httpsPort = 8443;
  a.webFS = http::MemFS(agent::webFiles()).sub("web");

  const auto offeredPath = makeDir(root_ / "offered") / "foto.jpg";
  // 1000 bytes of 'x' and the 3 of "fin" make the 1003 given as Size below; change them together.
  std::ofstream(offeredPath, std::ios::binary) << std::string(1000, 'x') + "fin";
  const offered::SendFile f{.ID = std::string(kOfferedID),
                            .Name = "foto.jpg",
                            .Path = offeredPath.string(),
                            .Size = 1003,
                            .ModUnix = 1700000000,
                            .Type = "image/jpeg"};
  initialFiles_.emplace(f.ID, f);
  a.files = initialFiles_;
}

void FuzzAgent::reset() {
  emptyFolder(agent_.partialDir);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(agent_.recvDir, ec)) {
    // The partial folder lies inside the received folder and must itself survive, as the
    // constructor alone creates it; its contents are already gone.
    if (entry.path() != agent_.partialDir) {
      std::error_code ignored;
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
  for (const auto& t : agent_.texts.list().newestFirst)
    (void)agent_.texts.remove(t.ID);
  // The registry is replaced under the agent's own mutex, taken only after the texts are removed.
  std::unique_lock lock(agent_.mu);
  agent_.files = initialFiles_;
}

} // namespace zuvo::fuzz
