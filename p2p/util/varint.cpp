/*
 * Encodes varints by sizing the buffer first and filling it in place, and decodes them with a
 * strict and a lenient reader. Both readers gather the value in a local and move the input forward
 * only once the last byte is accepted.
 */
#include "p2p/util/varint.hpp"

namespace corvetail {

std::string_view to_string(VarintError error) {
  switch (error) {
    case VarintError::Truncated: return "truncated varint";
    case VarintError::Overlong: return "varint too long";
    case VarintError::NotMinimal: return "varint not minimally encoded";
  }
  return "invalid varint";
}

void write_uvarint(Bytes& out, std::uint64_t value) {
  const std::size_t start = out.size();
  // put_uvarint checks no bounds, so the room is made first: 300 needs two bytes, AC 02.
  out.resize(start + uvarint_size(value));
  put_uvarint(out.data() + start, value);
}

Bytes encode_uvarint(std::uint64_t value) {
  Bytes out;
  write_uvarint(out, value);
  return out;
}

tl::expected<std::uint64_t, VarintError> read_uvarint(ByteView& input, std::size_t max_bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (i >= max_bytes) return tl::unexpected(VarintError::Overlong);
    const std::uint64_t group = input[i] & 0x7f;
    const unsigned shift = static_cast<unsigned>(7 * i);
    // At the tenth byte the shift is 63, so a group above 1 would lose bits. Testing shift > 0
    // first avoids a shift by 64, which is undefined.
    if (shift >= 64 || (shift > 0 && group >> (64 - shift) != 0)) return tl::unexpected(VarintError::Overlong);
    value |= group << shift;
    if ((input[i] & 0x80) == 0) {
      // A final zero group adds nothing: 80 00 reads as 0, which 00 alone encodes.
      if (i > 0 && input[i] == 0) return tl::unexpected(VarintError::NotMinimal);
      input = input.subspan(i + 1);
      return value;
    }
  }
  // Every byte seen asked for another. With max_bytes already present more input cannot help; with
  // fewer, the rest may still arrive.
  if (input.size() >= max_bytes) return tl::unexpected(VarintError::Overlong);
  return tl::unexpected(VarintError::Truncated);
}

tl::expected<std::uint64_t, VarintError> read_uvarint_lenient(ByteView& input) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < input.size() && i < kMaxU64VarintBytes; ++i) {
    const std::uint8_t byte = input[i];
    // The tenth byte may only carry bit 63, and must end the varint.
    if (i == kMaxU64VarintBytes - 1 && byte > 1) return tl::unexpected(VarintError::Overlong);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if (byte < 0x80) {
      input = input.subspan(i + 1);
      return value;
    }
  }
  if (input.size() >= kMaxU64VarintBytes) return tl::unexpected(VarintError::Overlong);
  return tl::unexpected(VarintError::Truncated);
}

}  // namespace corvetail
