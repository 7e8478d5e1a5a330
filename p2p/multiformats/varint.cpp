#include "p2p/multiformats/varint.hpp"

namespace corvetail::p2p {

std::string_view to_string(VarintError error) {
  switch (error) {
    case VarintError::Truncated: return "truncated varint";
    case VarintError::Overlong: return "varint too long";
    case VarintError::NotMinimal: return "varint not minimally encoded";
  }
  return "invalid varint";
}

std::size_t uvarint_size(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

void write_uvarint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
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
    if (shift >= 64 || (shift > 0 && group >> (64 - shift) != 0)) return tl::unexpected(VarintError::Overlong);
    value |= group << shift;
    if ((input[i] & 0x80) == 0) {
      if (i > 0 && input[i] == 0) return tl::unexpected(VarintError::NotMinimal);
      input = input.subspan(i + 1);
      return value;
    }
  }
  if (input.size() >= max_bytes) return tl::unexpected(VarintError::Overlong);
  return tl::unexpected(VarintError::Truncated);
}

}  // namespace corvetail::p2p
