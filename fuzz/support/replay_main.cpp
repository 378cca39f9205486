// The driver of the ordinary builds: runs every file named on the command line, or found in a
// folder named there, through the target once, in name order. A crash or a failed check ends
// the process, so the test that replays the corpus fails and names the file.
#include "support/fuzz_target.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int*, char***);

namespace {

bool runFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return false;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  std::fprintf(stderr, "running %s (%zu bytes)\n", file.c_str(), bytes.size());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return true;
}

} // namespace

int main(int argc, char** argv) {
  // Absolute before the target's start-up, which may change the working folder.
  std::vector<std::filesystem::path> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(std::filesystem::absolute(argv[i]));
  if (LLVMFuzzerInitialize)
    LLVMFuzzerInitialize(&argc, &argv);
  std::size_t runs = 0;
  for (const auto& arg : args) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(arg, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
        if (entry.is_regular_file())
          files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(arg);
    }
    for (const auto& f : files) {
      if (!runFile(f))
        return 1;
      ++runs;
    }
  }
  std::fprintf(stderr, "%zu inputs ran without a fault\n", runs);
  return runs > 0 ? 0 : 1;
}
