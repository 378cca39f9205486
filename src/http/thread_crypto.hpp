// OpenSSL keeps state per thread (the random generators a handshake draws from) and frees it when
// the thread ends. The engine's threads end on their own, after their owner has stopped waiting
// for them; one still ending when the process exits finds OpenSSL already cleaned up, and its
// state is lost (the sanitizers report it as leaked). So each engine thread releases that state
// itself before it tells its owner that it is gone.
#pragma once

namespace zuvo::http {

// Frees this thread's OpenSSL state; the next OpenSSL call on the thread makes it again.
void releaseThreadCrypto();

} // namespace zuvo::http
