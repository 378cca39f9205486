// One lock per upload, so that the requests of one upload run one after the other: overlapping
// chunks can no longer interleave bytes, and a finish can no longer move a file that a chunk is
// still writing. Requests of other uploads never wait. An entry lives only while someone holds
// or waits for it, so the table stays as small as the number of requests under way.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::uploads {

class KeyedLocks {
  struct Entry {
    std::timed_mutex mutex;
    std::size_t users = 0; // holders and waiters; guarded by the table's mutex
  };
  using Table = std::map<std::string, std::unique_ptr<Entry>, std::less<>>;

public:
  // Held until it goes out of scope.
  class Guard {
  public:
    Guard(Guard&& other) noexcept : owner_(other.owner_), at_(other.at_) { other.owner_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard();

  private:
    friend class KeyedLocks;
    Guard(KeyedLocks* owner, Table::iterator at) : owner_(owner), at_(at) {}
    KeyedLocks* owner_;
    Table::iterator at_;
  };

  // With caseInsensitive, keys that differ only in the case of ASCII letters are one key, as on
  // a file system where such names are one file.
  explicit KeyedLocks(bool caseInsensitive = false) : caseInsensitive_(caseInsensitive) {}
  KeyedLocks(const KeyedLocks&) = delete;
  KeyedLocks& operator=(const KeyedLocks&) = delete;

  // Blocks while another request holds the key.
  Guard lock(std::string_view key);
  // As lock, but gives up after `wait`: nullopt when another request held the key all along.
  std::optional<Guard> tryLockFor(std::string_view key, std::chrono::milliseconds wait);
  // How many hold or wait for the key; tests use it to know that a request is queued.
  std::size_t users(std::string_view key) const;
  // How many keys are in the table.
  std::size_t size() const;

private:
  Table::iterator join(std::string_view key);
  void leave(Table::iterator at);
  std::string keyOf(std::string_view key) const;

  const bool caseInsensitive_;
  mutable std::mutex mu_;
  Table table_;
};

// The table the upload handlers share, keyed by the path of the upload's record, so that the
// same identifier in two partial folders (two agents in one test) are two uploads. Where the
// file system ignores case, "abc" and "ABC" write the same files, so they share one lock.
KeyedLocks& uploadLocks();

} // namespace zuvo::uploads
