#pragma once
// Byte buffers whose growth leaves the new bytes unset, for buffers that are always written
// before they are read: a cipher's output, the room a socket read fills. Growing a Bytes
// zero-fills the new bytes first, which on a transfer costs nearly as much as the copy that
// follows. Everything else about a RawBytes is a std::vector's.
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace corvetail {

/// std::allocator, except that an element made without a value is default-initialised
/// (left unset for bytes) instead of value-initialised (zeroed).
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

using RawBytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

}  // namespace corvetail
