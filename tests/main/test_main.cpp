// The test binaries' entry.
//
// The engine does not wait for a handler thread it left in user code when it stopped: the thread
// finishes on its own later and frees its OpenSSL state on its way out. A test that leaves such a
// handler may end the process while that thread is still on its way out, and OpenSSL's exit-time
// cleanup then deletes the per-thread key under it: the thread's state (its error queue, its
// random generators) is lost, and LeakSanitizer reports it. The agent never runs that cleanup (it
// ends with _Exit), so the test binaries turn it off too, before anything else starts OpenSSL;
// OpenSSL's state then stays reachable until the process ends, and real leaks still show.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
    std::fputs("OpenSSL failed to start\n", stderr);
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
