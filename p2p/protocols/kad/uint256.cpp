#include "p2p/protocols/kad/uint256.hpp"

#include <algorithm>
#include <bit>

namespace corvetail::p2p::kad {

Uint256 Uint256::power_of_two(unsigned exponent) {
  Uint256 out;
  out.limbs_[exponent / 64] = std::uint64_t{1} << (exponent % 64);
  return out;
}

std::optional<Uint256> Uint256::from_big_endian(ByteView bytes) {
  if (bytes.size() > 32) return std::nullopt;
  Uint256 out;
  // Byte i from the end carries the bits 8i..8i+7.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint64_t byte = bytes[bytes.size() - 1 - i];
    out.limbs_[i / 8] |= byte << (8 * (i % 8));
  }
  return out;
}

std::optional<unsigned> Uint256::ilog2() const {
  for (int limb = 3; limb >= 0; --limb) {
    if (limbs_[limb] != 0) return static_cast<unsigned>(limb * 64 + 63 - std::countl_zero(limbs_[limb]));
  }
  return std::nullopt;
}

Uint256 Uint256::operator^(const Uint256& other) const {
  Uint256 out;
  for (std::size_t i = 0; i < 4; ++i) out.limbs_[i] = limbs_[i] ^ other.limbs_[i];
  return out;
}

Uint256 Uint256::minus_one() const {
  Uint256 out = *this;
  for (auto& limb : out.limbs_) {
    if (limb-- != 0) break;
  }
  return out;
}

Uint256 Uint256::div_small(std::uint64_t divisor, std::uint64_t& remainder) const {
  Uint256 out;
  unsigned __int128 carry = 0;
  for (int limb = 3; limb >= 0; --limb) {
    const unsigned __int128 current = (carry << 64) | limbs_[limb];
    out.limbs_[limb] = static_cast<std::uint64_t>(current / divisor);
    carry = current % divisor;
  }
  remainder = static_cast<std::uint64_t>(carry);
  return out;
}

std::string Uint256::to_decimal() const {
  if (is_zero()) return "0";
  std::string digits;
  Uint256 rest = *this;
  while (!rest.is_zero()) {
    std::uint64_t digit = 0;
    rest = rest.div_small(10, digit);
    digits.push_back(static_cast<char>('0' + digit));
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::strong_ordering Uint256::operator<=>(const Uint256& other) const {
  for (int limb = 3; limb >= 0; --limb) {
    if (auto order = limbs_[limb] <=> other.limbs_[limb]; order != 0) return order;
  }
  return std::strong_ordering::equal;
}

}  // namespace corvetail::p2p::kad
