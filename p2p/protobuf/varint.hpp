#pragma once
// Field keys (number and wire type in one varint) and their sizes, for exact-length encoding.
#include <cstddef>
#include <cstdint>

#include "p2p/protobuf/wire_type.hpp"
#include "p2p/util/varint.hpp"

namespace corvetail::p2p::protobuf {

constexpr std::uint64_t field_key(std::uint32_t number, WireType type) {
  return (static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint64_t>(type);
}

constexpr std::size_t key_size(std::uint32_t number) { return uvarint_size(field_key(number, WireType::Varint)); }

}  // namespace corvetail::p2p::protobuf
