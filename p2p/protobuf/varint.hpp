#pragma once
// Sizes of base-128 varints and field keys, for exact-length encoding.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "p2p/protobuf/wire_type.hpp"

namespace corvetail::p2p::protobuf {

/// Bytes taken by `value` as a varint: 1 to 10.
constexpr std::size_t varint_size(std::uint64_t value) {
  return (static_cast<std::size_t>(std::bit_width(value | 1)) * 9 + 64) / 64;
}

constexpr std::uint64_t field_key(std::uint32_t number, WireType type) {
  return (static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint64_t>(type);
}

constexpr std::size_t key_size(std::uint32_t number) { return varint_size(field_key(number, WireType::Varint)); }

}  // namespace corvetail::p2p::protobuf
