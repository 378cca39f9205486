// One deleter template owns every C handle (OpenSSL objects, nghttp2 sessions, FILE*, ...).
#pragma once

#include <memory>

namespace zuvo {

template <auto Fn> struct CallFree {
  template <class T> void operator()(T* p) const noexcept {
    if (p != nullptr)
      Fn(p);
  }
};

template <class T, auto Fn> using Owned = std::unique_ptr<T, CallFree<Fn>>;

} // namespace zuvo
