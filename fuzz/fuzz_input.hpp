#pragma once
// Typed values drawn from a fuzzer's bytes, for targets that build records rather than parse
// them. Ours rather than clang's FuzzedDataProvider so the same target also builds with g++ as
// a corpus replayer. Once the bytes run out every value is zero or empty.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace corvetail::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <class T>
  T integral() {
    static_assert(std::is_integral_v<T>);
    std::make_unsigned_t<T> value = 0;
    const std::size_t taken = std::min(sizeof value, size_);
    // An empty input may come as a null pointer, which memcpy must not see even for no bytes.
    if (taken != 0) std::memcpy(&value, data_, taken);
    advance(taken);
    return static_cast<T>(value);
  }

  bool boolean() { return (integral<std::uint8_t>() & 1) != 0; }

  /// A value in [low, high]; requires low <= high.
  int in_range(int low, int high) {
    const auto span = static_cast<std::uint32_t>(high - low) + 1;
    return low + static_cast<int>(integral<std::uint32_t>() % span);
  }

  /// Up to `max_bytes` bytes, the length drawn first.
  std::string text(std::size_t max_bytes) {
    const std::size_t length = std::min<std::size_t>(integral<std::uint8_t>() % (max_bytes + 1), size_);
    std::string out(reinterpret_cast<const char*>(data_), length);
    advance(length);
    return out;
  }

 private:
  void advance(std::size_t count) {
    data_ += count;
    size_ -= count;
  }

  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace corvetail::fuzz
