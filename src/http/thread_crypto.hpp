// OpenSSL keeps state per thread (its error queue, the random generators a handshake draws from).
// On POSIX systems OpenSSL frees that state when the thread ends; on Windows only its DLL hears
// of a thread's end, and the Windows agent links OpenSSL statically, so every engine thread that
// came and went would leave its state behind. So each engine thread releases that state itself
// before it tells its owner that it is gone.
#pragma once

namespace zuvo::http {

// Frees this thread's OpenSSL state; the next OpenSSL call on the thread makes it again.
void releaseThreadCrypto();

} // namespace zuvo::http
