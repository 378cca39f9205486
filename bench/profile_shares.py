#!/usr/bin/env python3
"""Where a server's cycles went: the shares of a `perf record -g` profile (BENCH_PROFILE) by kind
of work. Each sample counts for the first frame, from the leaf up, that names a kind below, so
time in the kernel on behalf of a file write counts as the write.

    bench/profile_shares.py <profile.data>...
"""
import collections
import subprocess
import sys

# (kind, names that mark it), first match wins within a frame.
KINDS = [
    ("flush (fdatasync, writeback)", ["fdatasync", "sync_file_range", "file_write_and_wait"]),
    ("file write (pwrite, page cache)", ["vfs_write", "ext4_file_write_iter", "pwrite64", "__libc_pwrite"]),
    ("file read (pread, page cache)", ["vfs_read", "filemap_read", "ext4_file_read_iter", "pread64", "__libc_pread"]),
    ("socket receive", ["tcp_recvmsg", "sock_recvmsg", "__libc_recv", "sock_read_iter"]),
    ("socket send", ["tcp_sendmsg", "sock_sendmsg", "sock_write_iter"]),
    ("TLS cipher (encryption, decryption)", ["gcm", "aesni", "aes_", "EVP_Decrypt", "EVP_Cipher", "chacha", "poly1305", "libcrypto"]),
    ("TLS records (libssl)", ["libssl", "SSL_read"]),
    ("thread wake-ups and locks", ["futex", "pthread_cond", "lll_lock", "pthread_mutex", "try_to_wake_up", "schedule"]),
    ("event loop (epoll, eventfd)", ["epoll", "eventfd"]),
    ("HTTP/2 framing (nghttp2)", ["nghttp2"]),
    ("copies in user space", ["memmove", "memcpy"]),
    ("memory (malloc, free)", ["malloc", "free", "_int_", "operator new", "operator delete"]),
    ("page faults", ["asm_exc_page_fault", "handle_mm_fault"]),
]


def kind_of(frames):
    for frame in frames:
        for kind, marks in KINDS:
            if any(m in frame for m in marks):
                return kind
    return "other"


def shares(path):
    out = subprocess.run(["perf", "script", "-i", path, "-F", "ip,sym,dso"], capture_output=True,
                         text=True, check=True).stdout
    counts = collections.Counter()
    frames = []
    for line in out.split("\n") + [""]:
        if line.strip():
            parts = line.split(None, 1)
            frames.append(parts[1] if len(parts) > 1 else "")
        elif frames:
            counts[kind_of(frames)] += 1
            frames = []
    return counts


def main():
    for path in sys.argv[1:]:
        counts = shares(path)
        total = sum(counts.values()) or 1
        print(f"{path}: {total} samples")
        for kind, n in counts.most_common():
            print(f"  {100 * n / total:5.1f} %  {kind}")


if __name__ == "__main__":
    main()
