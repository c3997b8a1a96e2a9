#pragma once
// A static object that is built on first use and never torn down. For state that the
// library's unload or the process's exit may still reach after the other static objects
// are gone. It lives in static storage, not on the heap, so an unload leaves nothing behind.

#include <new>
#include <type_traits>
#include <utility>

namespace platform {

template <class T>
class NeverDestroyed {
 public:
  template <class... Args>
  explicit NeverDestroyed(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& Get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
