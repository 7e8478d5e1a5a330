#pragma once
// Unsigned varint (multiformats): 7 bits per byte, least significant group first, the high
// bit set on every byte but the last. Readers insist on the minimal encoding.
#include <cstdint>
#include <string_view>
#include <tl/expected.hpp>

#include "p2p/util/bytes.hpp"

namespace corvetail::p2p {

/// The multiformats limit: 9 bytes, values below 2^63.
inline constexpr std::size_t kMaxVarintBytes = 9;
/// Enough for any 64-bit value.
inline constexpr std::size_t kMaxU64VarintBytes = 10;

enum class VarintError {
  Truncated,   // the input ended before the last byte
  Overlong,    // more bytes than allowed, or a value past 64 bits
  NotMinimal,  // a trailing zero group: the same value has a shorter encoding
};

std::string_view to_string(VarintError error);

std::size_t uvarint_size(std::uint64_t value);
void write_uvarint(Bytes& out, std::uint64_t value);
Bytes encode_uvarint(std::uint64_t value);

/// Reads one varint from the front of `input` and advances past it; `input` is left
/// unchanged on failure.
tl::expected<std::uint64_t, VarintError> read_uvarint(ByteView& input, std::size_t max_bytes = kMaxVarintBytes);

}  // namespace corvetail::p2p
