// Edge coverage for AFL++ from GCC's own instrumentation. The fuzz preset compiles everything
// with -fsanitize-coverage=trace-pc, which calls this function at the start of every basic block;
// it counts the edge from the previous block into AFL++'s map, as AFL++'s compiler plugin would.
// (Debian's AFL++ GCC plugin refuses the compiler of a later Debian point release, and Debian's
// clang cannot build the code's C++23 library parts, so neither compiler wrapper serves here.)
// Comparisons come through -fsanitize-coverage=trace-cmp to AFL++'s runtime, which feeds them to
// its CmpLog stage ("afl-fuzz -c 0").
#include <cstdint>

extern "C" {
extern std::uint8_t* __afl_area_ptr;
extern std::uint32_t __afl_map_size;
extern const char __executable_start; // the linker's: where the executable begins
}

namespace {
// Each thread follows its own path; the server's threads record into the same map.
thread_local std::uintptr_t previousBlock = 0;
} // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__sanitizer_cov_trace_pc() {
  // The block's address relative to the executable, so the same block gets the same slot in
  // every run whatever the address-space layout; mixed so that neighbouring blocks spread out.
  std::uintptr_t x = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) -
                     reinterpret_cast<std::uintptr_t>(&__executable_start);
  x ^= x >> 17;
  x *= 0xed5ad4bbU;
  x ^= x >> 11;
  const std::uintptr_t block = x & (__afl_map_size - 1);
  ++__afl_area_ptr[block ^ previousBlock];
  previousBlock = block >> 1;
}

// GCC reports comparisons of floating-point values too, for which AFL++'s runtime has no hooks;
// they give its CmpLog stage nothing to work with, so they are dropped.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
