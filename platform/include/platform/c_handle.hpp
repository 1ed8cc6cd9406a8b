#pragma once
// Ownership of a handle from a C library: the handle goes back through the library's own free
// function when its owner goes.
#include <memory>

namespace platform {

template <auto Free>
struct CDeleter {
  template <class T>
  void operator()(T* handle) const noexcept {
    if (handle != nullptr) Free(handle);
  }
};

template <class T, auto Free>
using CHandle = std::unique_ptr<T, CDeleter<Free>>;

}  // namespace platform
