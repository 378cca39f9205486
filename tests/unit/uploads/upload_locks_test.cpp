#include "uploads/upload_locks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace zuvo::uploads {
namespace {

TEST(KeyedLocks, OtherKeysNeverWaitAndEntriesGoWithTheirLastUser) {
  KeyedLocks locks;
  {
    const auto a = locks.lock("a");
    // Taken while "a" is held, on the same thread: a shared lock would deadlock here.
    const auto b = locks.lock("b");
    EXPECT_EQ(locks.users("a"), 1u);
    EXPECT_EQ(locks.size(), 2u);
  }
  EXPECT_EQ(locks.size(), 0u);
  EXPECT_EQ(locks.users("a"), 0u);
}

TEST(KeyedLocks, OneKeyIsHeldByOneAtATime) {
  KeyedLocks locks;
  std::optional<KeyedLocks::Guard> held(locks.lock("k"));
  std::atomic<bool> taken{false};
  auto other = std::async(std::launch::async, [&] {
    const auto g = locks.lock("k");
    taken = true;
  });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (locks.users("k") != 2 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(locks.users("k"), 2u); // the other thread waits
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(taken.load()) << "a second holder got a held key";
  // The releasing guard counts itself out after it unlocks, so the other holder may briefly
  // see two users; what matters is that it gets the key once it is free, and that the entry
  // goes with its last user.
  held.reset();
  other.get();
  EXPECT_TRUE(taken.load());
  EXPECT_EQ(locks.size(), 0u);
}

// Where the file system ignores case, ids that differ only in case write the same files.
TEST(KeyedLocks, KeysFollowTheFileSystemsCaseRule) {
  for (const bool caseInsensitive : {false, true}) {
    KeyedLocks locks(caseInsensitive);
    const auto held = locks.lock("C:/Zuvo/.partial/AbC-9.json");
    const auto other =
        locks.tryLockFor("C:/Zuvo/.partial/abc-9.JSON", std::chrono::milliseconds(20));
    EXPECT_EQ(other.has_value(), !caseInsensitive) << caseInsensitive;
    EXPECT_EQ(locks.users("C:/ZUVO/.PARTIAL/ABC-9.JSON"), caseInsensitive ? 1u : 0u);
    EXPECT_EQ(locks.size(), caseInsensitive ? 1u : 2u);
    EXPECT_FALSE(locks.tryLockFor("C:/Zuvo/.partial/AbC-9.json", std::chrono::milliseconds(1)));
  }
}

} // namespace
} // namespace zuvo::uploads
