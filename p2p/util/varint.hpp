#pragma once
// Unsigned base-128 varints: 7 bits per byte, least significant group first, the high bit set
// on every byte but the last.
//
// Convention: two readers for two rules. `read_uvarint` is the strict multiformats rule (the
// minimal encoding only, at most `max_bytes` bytes) for everything that names or frames things;
// `read_uvarint_lenient` is the protocol-buffer rule (up to ten bytes, minimal or not). Both
// take the input by reference and advance it past the varint; the writers always write the
// minimal form, which both readers accept.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tl/expected.hpp>

#include "p2p/util/bytes.hpp"

namespace corvetail {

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

// ---- writing ------------------------------------------------------------------------------

/// Bytes taken by `value`: 1 to 10.
constexpr std::size_t uvarint_size(std::uint64_t value) {
  return (static_cast<std::size_t>(std::bit_width(value | 1)) * 9 + 64) / 64;
}

/// Writes `value` at `at` and returns the end of what it wrote. Requires uvarint_size(value)
/// writable bytes at `at`.
inline std::uint8_t* put_uvarint(std::uint8_t* at, std::uint64_t value) {
  while (value >= 0x80) {
    *at++ = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  *at++ = static_cast<std::uint8_t>(value);
  return at;
}

/// Appends `value` to `out`.
void write_uvarint(Bytes& out, std::uint64_t value);
Bytes encode_uvarint(std::uint64_t value);

// ---- reading ------------------------------------------------------------------------------

/// Reads one minimally encoded varint of at most `max_bytes` bytes from the front of `input`;
/// `input` is left unchanged on failure.
tl::expected<std::uint64_t, VarintError> read_uvarint(ByteView& input, std::size_t max_bytes = kMaxVarintBytes);

/// Reads one varint of up to ten bytes, minimal or not, whose tenth byte holds only bit 63;
/// fails with Truncated or Overlong, leaving `input` unchanged.
tl::expected<std::uint64_t, VarintError> read_uvarint_lenient(ByteView& input);

}  // namespace corvetail
