#pragma once
// Fixed-size secrets that wipe themselves. Every key, seed and shared secret of the private
// chat's cryptography lives in one of these, so no path (an early return, an exception) leaves
// a copy behind in memory; copies are independent and each wipes its own bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// Overwrites the bytes with zeros in a way the compiler may not drop (sodium_memzero).
void secure_wipe(void* data, std::size_t size);

template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() = default;
  /// Takes a copy of `bytes` (exactly N of them).
  explicit SecretBytes(std::span<const std::uint8_t, N> bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes&) = default;
  ~SecretBytes() { secure_wipe(bytes_.data(), N); }

  static constexpr std::size_t size() { return N; }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> view() const { return bytes_; }
  ByteView bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

/// A trivially copyable value (polynomials, key schedules) wiped when it goes out of scope.
template <class T>
class Wiped {
 public:
  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { secure_wipe(&value, sizeof value); }

  T value{};
};

}  // namespace corvetail::core
