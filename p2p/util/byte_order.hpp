#pragma once
// Fixed-width unsigned integers as bytes.
//
// Convention: network order (big-endian, most significant byte first) unless the name ends in
// _le. `load_*` and `store_*` work on raw pointers and need that many readable or writable
// bytes there: the caller checks the length once, where it parses the frame. `append_*` grow a
// buffer. All are branch-free byte shuffles the compiler turns into one load or store.
#include <cstddef>
#include <cstdint>

#include "p2p/util/bytes.hpp"

namespace corvetail {

// ---- big-endian ---------------------------------------------------------------------------

constexpr std::uint16_t load_be16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>((std::uint16_t{at[0]} << 8) | at[1]);
}

constexpr std::uint32_t load_be32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

constexpr std::uint64_t load_be64(const std::uint8_t* at) {
  return (std::uint64_t{load_be32(at)} << 32) | load_be32(at + 4);
}

/// The big-endian value of all of `bytes`; 0 for none. Requires bytes.size() <= 8.
constexpr std::uint64_t load_be(ByteView bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

constexpr void store_be16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

constexpr void store_be32(std::uint8_t* at, std::uint32_t value) {
  store_be16(at, static_cast<std::uint16_t>(value >> 16));
  store_be16(at + 2, static_cast<std::uint16_t>(value));
}

constexpr void store_be64(std::uint8_t* at, std::uint64_t value) {
  store_be32(at, static_cast<std::uint32_t>(value >> 32));
  store_be32(at + 4, static_cast<std::uint32_t>(value));
}

/// Writes the low `width` bytes of `value`, most significant first. Requires width <= 8.
constexpr void store_be(std::uint8_t* at, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) at[width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void append_be16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

inline void append_be32(Bytes& out, std::uint32_t value) {
  append_be16(out, static_cast<std::uint16_t>(value >> 16));
  append_be16(out, static_cast<std::uint16_t>(value));
}

inline void append_be64(Bytes& out, std::uint64_t value) {
  append_be32(out, static_cast<std::uint32_t>(value >> 32));
  append_be32(out, static_cast<std::uint32_t>(value));
}

// ---- little-endian ------------------------------------------------------------------------

constexpr std::uint64_t load_le64(const std::uint8_t* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

constexpr void store_le64(std::uint8_t* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace corvetail
