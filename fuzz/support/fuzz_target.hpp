// What every fuzz target defines: the entry point that AFL++'s driver and the replay driver
// call with one input, and optionally a start-up step that runs once before the first input.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

// An input that breaks a property the target checks: the message goes to standard error and
// the process aborts, so the fuzzer keeps the input as a crash and a replay test fails.
[[noreturn]] void fuzzFailure(const char* what);

// Checks a property of the code under test.
#define FUZZ_CHECK(cond)                                                                           \
  do {                                                                                             \
    if (!(cond))                                                                                   \
      fuzzFailure(#cond);                                                                          \
  } while (false)
