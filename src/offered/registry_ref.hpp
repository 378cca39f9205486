// What the offered-file handlers see of the Agent: the registry, the lock that guards it, and
// the way to write the state file.
#pragma once

#include "offered/send_file.hpp"

#include <functional>
#include <shared_mutex>

namespace zuvo::offered {

// Lock modes: listing holds the write lock over the whole reply, a pick or a remove only over
// each change of the map, a download shared over its look-up only; `save` takes the shared lock
// on its own, so it is called with no lock held.
struct RegistryRef {
  std::shared_mutex& mu;
  Registry& files;
  std::function<void()> save;
};

} // namespace zuvo::offered
