#include "uploads/upload_locks.hpp"

#include "platform/platform.hpp"

namespace zuvo::uploads {

// ASCII is enough: an upload identifier holds nothing else, and the folder before it is the
// same text for every upload of one partial folder.
std::string KeyedLocks::keyOf(std::string_view key) const {
  std::string out(key);
  if (caseInsensitive_) {
    for (char& c : out)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

KeyedLocks::Table::iterator KeyedLocks::join(std::string_view key) {
  const std::string k = keyOf(key);
  std::lock_guard table(mu_);
  auto at = table_.find(k);
  if (at == table_.end())
    at = table_.emplace(k, std::make_unique<Entry>()).first;
  ++at->second->users;
  return at;
}

void KeyedLocks::leave(Table::iterator at) {
  std::lock_guard table(mu_);
  if (--at->second->users == 0)
    table_.erase(at);
}

KeyedLocks::Guard KeyedLocks::lock(std::string_view key) {
  // The entry cannot go away while this request counts among its users.
  const auto at = join(key);
  at->second->mutex.lock();
  return Guard(this, at);
}

std::optional<KeyedLocks::Guard> KeyedLocks::tryLockFor(std::string_view key,
                                                        std::chrono::milliseconds wait) {
  const auto at = join(key);
  if (at->second->mutex.try_lock_for(wait))
    return Guard(this, at);
  leave(at);
  return std::nullopt;
}

KeyedLocks::Guard::~Guard() {
  if (owner_ == nullptr)
    return;
  at_->second->mutex.unlock();
  owner_->leave(at_);
}

std::size_t KeyedLocks::users(std::string_view key) const {
  const std::string k = keyOf(key);
  std::lock_guard table(mu_);
  const auto at = table_.find(k);
  return at == table_.end() ? 0 : at->second->users;
}

std::size_t KeyedLocks::size() const {
  std::lock_guard table(mu_);
  return table_.size();
}

KeyedLocks& uploadLocks() {
  // Never destroyed, so a handler still running while the process exits finds it intact.
  static KeyedLocks* const locks = new KeyedLocks(platform::caseInsensitiveNames());
  return *locks;
}

} // namespace zuvo::uploads
