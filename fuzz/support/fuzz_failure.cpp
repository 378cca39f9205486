/*
 * Flushes the message first, because abort need not flush streams.
 */
#include "support/fuzz_target.hpp"

#include <cstdio>
#include <cstdlib>

void fuzzFailure(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::fflush(stderr);
  std::abort();
}
