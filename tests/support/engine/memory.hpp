// The process's resident memory, for tests that check that a body is never held whole.
#pragma once

#include <cstdint>

namespace zuvo::test {

// Bytes resident now (Linux: /proc/self/statm); 0 where unknown.
std::int64_t residentBytes();

// Whether the build runs under AddressSanitizer, whose quarantine keeps freed memory resident, or
// ThreadSanitizer, whose shadow of every byte touched stays resident beside it.
bool underSanitizer();

} // namespace zuvo::test
