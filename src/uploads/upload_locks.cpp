#include "uploads/upload_locks.hpp"

namespace zuvo::uploads {

KeyedLocks::Guard KeyedLocks::lock(std::string_view key) {
  Table::iterator at;
  {
    std::lock_guard table(mu_);
    at = table_.find(key);
    if (at == table_.end())
      at = table_.emplace(std::string(key), std::make_unique<Entry>()).first;
    ++at->second->users;
  }
  // The entry cannot go away while this request counts among its users.
  at->second->mutex.lock();
  return Guard(this, at);
}

KeyedLocks::Guard::~Guard() {
  if (owner_ == nullptr)
    return;
  at_->second->mutex.unlock();
  std::lock_guard table(owner_->mu_);
  if (--at_->second->users == 0)
    owner_->table_.erase(at_);
}

std::size_t KeyedLocks::users(std::string_view key) const {
  std::lock_guard table(mu_);
  const auto at = table_.find(key);
  return at == table_.end() ? 0 : at->second->users;
}

std::size_t KeyedLocks::size() const {
  std::lock_guard table(mu_);
  return table_.size();
}

KeyedLocks& uploadLocks() {
  // Never destroyed, so a handler still running while the process exits finds it intact.
  static KeyedLocks* const locks = new KeyedLocks;
  return *locks;
}

} // namespace zuvo::uploads
