#pragma once
// Uint256: the unsigned 256-bit numbers of the Kademlia key space, only as far as distances
// need them: made from big-endian bytes, XOR, total order, floor log2, powers of two, one less,
// and the decimal text. Four 64-bit limbs, least significant first.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::kad {

class Uint256 {
 public:
  constexpr Uint256() = default;
  static constexpr Uint256 from_u64(std::uint64_t value) {
    Uint256 out;
    out.limbs_[0] = value;
    return out;
  }
  static constexpr Uint256 max() {
    Uint256 out;
    for (auto& limb : out.limbs_) limb = ~std::uint64_t{0};
    return out;
  }
  /// 2^exponent for exponent 0 to 255.
  static Uint256 power_of_two(unsigned exponent);
  /// The slice right-aligned in 32 zero bytes, read big-endian; none for more than 32 bytes.
  static std::optional<Uint256> from_big_endian(ByteView bytes);

  bool is_zero() const { return (limbs_[0] | limbs_[1] | limbs_[2] | limbs_[3]) == 0; }
  /// Floor of log2; none for zero.
  std::optional<unsigned> ilog2() const;
  Uint256 operator^(const Uint256& other) const;
  /// One less; wraps to the maximum for zero, which no caller passes.
  Uint256 minus_one() const;
  /// Quotient by a small divisor (non-zero), the remainder written to `remainder`.
  Uint256 div_small(std::uint64_t divisor, std::uint64_t& remainder) const;
  std::string to_decimal() const;

  std::strong_ordering operator<=>(const Uint256& other) const;
  bool operator==(const Uint256& other) const = default;

 private:
  std::array<std::uint64_t, 4> limbs_{};
};

}  // namespace corvetail::p2p::kad
