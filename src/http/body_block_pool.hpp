// Blocks for request bodies that wait for their handler, kept for reuse by every stream of one
// HTTP/2 connection. An upload arrives as one stream per chunk; without the pool each stream
// would take fresh memory for what it queues, and the kernel would fault in and clear every
// page of it again, chunk after chunk.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace zuvo::http {

class BodyBlockPool {
public:
  static constexpr std::size_t kBlockBytes = 64 * 1024;

  // Keeps at most maxBlocks for reuse: what the connection's flow-control window lets clients
  // queue at most, so the pool never holds more than the connection has needed at once.
  explicit BodyBlockPool(std::size_t maxBlocks) : maxBlocks_(maxBlocks) {}

  // An empty block with room for kBlockBytes. Taken on the connection's strand.
  std::string take();
  // Back for reuse, from any thread; dropped once the pool is full.
  void give(std::string block);

private:
  const std::size_t maxBlocks_;
  std::mutex mu_;
  std::vector<std::string> free_;
};

} // namespace zuvo::http
