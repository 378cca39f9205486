/*
 * Reuses the block returned last, or reserves a new one outside the lock when none is kept.
 */
#include "http/body_block_pool.hpp"

#include <utility>

namespace zuvo::http {

std::string BodyBlockPool::take() {
  {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      std::string block = std::move(free_.back());
      free_.pop_back();
      return block;
    }
  }
  std::string block;
  block.reserve(kBlockBytes);
  return block;
}

void BodyBlockPool::give(std::string block) {
  // A smaller buffer would break the room that take() promises.
  if (block.capacity() < kBlockBytes)
    return;
  block.clear();
  std::lock_guard lock(mu_);
  if (free_.size() < maxBlocks_)
    free_.push_back(std::move(block));
}

} // namespace zuvo::http
