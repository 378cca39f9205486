#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace zuvo::platform {
namespace {

// Pointers that the loader writes into otherwise read-only data at start: the pages that hold
// them differ from the file's, and dropping them would bring back the file's unrelocated bytes.
const char* const kRelocated[] = {"uno", "dos", "tres"};

std::string spell(int n) {
  return std::to_string(n) + "=" + kRelocated[n % 3];
}

TEST(ReleaseIdleMemory, LeavesCodeDataAndHeapAsTheyWere) {
  std::vector<int> heap(1 << 20);
  std::iota(heap.begin(), heap.end(), 7);
  const std::function<std::string(int)> call = spell;
  const std::string before = call(4) + call(5) + std::to_string(std::hash<std::string>{}("zuvo"));

  releaseIdleMemory();
  releaseIdleMemory(); // again, with everything it dropped faulted back in between or not

  EXPECT_EQ(call(4) + call(5) + std::to_string(std::hash<std::string>{}("zuvo")), before);
  EXPECT_EQ(std::string(kRelocated[2]), "tres");
  EXPECT_EQ(heap.front(), 7);
  EXPECT_EQ(heap.back(), 7 + (1 << 20) - 1);
  EXPECT_EQ(std::accumulate(heap.begin(), heap.end(), 0LL),
            (1LL << 20) * 7 + (1LL << 20) * ((1LL << 20) - 1) / 2);
}

TEST(ProcessCpuTime, GrowsWithWorkAndNeverGoesBack) {
  const auto start = processCpuTime();
  auto now = start;
  volatile unsigned sink = 0;
  // Work until the clock moves (its step is the system's, up to a scheduler tick).
  for (unsigned i = 0; now == start; ++i) {
    sink = sink + i * i;
    if (i % 100000 == 0)
      now = processCpuTime();
  }
  EXPECT_GT(now, start);
  EXPECT_GE(processCpuTime(), now);
}

} // namespace
} // namespace zuvo::platform
