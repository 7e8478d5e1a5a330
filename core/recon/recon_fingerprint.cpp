/*
 * Hashes items to ids under the session key, adds the ids up as 256-bit integers, and hashes that
 * sum with the item count into a short fingerprint. The byte layouts are fixed, because two nodes
 * must feed identical bytes to SHA-256 to agree. Limbs go through explicit little-endian loads and
 * stores, so the result does not depend on the host's byte order.
 */
#include "core/recon/recon_fingerprint.hpp"

#include <algorithm>
#include <string_view>

#include "core/crypto/sha256.hpp"
#include "p2p/util/byte_order.hpp"
#include "p2p/util/varint.hpp"

namespace corvetail::core {

namespace {

constexpr std::string_view kItemTag = "crvt3/recon/item/v1";
constexpr std::string_view kFingerprintTag = "crvt3/recon/fp/v1";

}  // namespace

ReconAccumulator& ReconAccumulator::operator+=(const ReconAccumulator& other) {
  unsigned carry = 0;
  for (std::size_t i = 0; i < limbs.size(); ++i) {
    const std::uint64_t sum = limbs[i] + other.limbs[i];
    const unsigned overflow = sum < limbs[i] ? 1 : 0;
    limbs[i] = sum + carry;
    // At most one of the two wraps can happen per limb. With limb 2^64 - 1, addend 0 and carry 1,
    // the sum does not wrap but adding the carry gives 0, so the carry moves on.
    carry = overflow | (limbs[i] < sum ? 1 : 0);
  }
  return *this;
}

ReconAccumulator& ReconAccumulator::operator-=(const ReconAccumulator& other) {
  unsigned borrow = 0;
  for (std::size_t i = 0; i < limbs.size(); ++i) {
    const std::uint64_t difference = limbs[i] - other.limbs[i];
    const unsigned under = limbs[i] < other.limbs[i] ? 1 : 0;
    limbs[i] = difference - borrow;
    // The second test catches 0 - 0 with a borrow pending: the limb becomes 2^64 - 1 and the
    // borrow continues.
    borrow = under | (difference < borrow ? 1 : 0);
  }
  return *this;
}

ReconAccumulator& ReconAccumulator::operator+=(const ReconItemId& id) {
  ReconAccumulator addend;
  for (std::size_t i = 0; i < addend.limbs.size(); ++i) addend.limbs[i] = load_le64(id.data() + 8 * i);
  return *this += addend;
}

std::array<std::uint8_t, 32> ReconAccumulator::bytes() const {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < limbs.size(); ++i) store_le64(out.data() + 8 * i, limbs[i]);
  return out;
}

ReconItemId recon_item_id(const ReconKey& key, const ReconItem& item) {
  // Runs once per item of a session: the fixed head goes in as one piece.
  std::array<std::uint8_t, kItemTag.size() + 16 + 8> head{};
  std::uint8_t* at = std::copy(kItemTag.begin(), kItemTag.end(), head.begin());
  at = std::copy(key.begin(), key.end(), at);
  store_le64(at, item.stamp);
  // The id comes last as the only variable-length part, so it needs no length prefix.
  return sha256(head, item.id);
}

ReconFingerprint recon_fingerprint(const ReconKey& key, const ReconAccumulator& sum, std::uint64_t count) {
  Bytes input;
  input.reserve(kFingerprintTag.size() + 16 + 32 + kMaxU64VarintBytes);
  append(input, as_bytes(kFingerprintTag));
  append(input, key);
  append(input, sum.bytes());
  // An empty range still gets a key-dependent fingerprint, from a zero sum and count 0.
  write_uvarint(input, count);
  const auto digest = sha256(input);
  ReconFingerprint out{};
  std::copy_n(digest.begin(), out.size(), out.begin());
  return out;
}

ReconAccumulator recon_accumulate(const ReconKey& key, std::span<const ReconItem> items, ReconItemIdFn item_id) {
  ReconAccumulator sum;
  for (const auto& item : items) sum += item_id(key, item);
  return sum;
}

ReconFingerprint recon_fingerprint_of_items(const ReconKey& key, std::span<const ReconItem> items,
                                            ReconItemIdFn item_id) {
  return recon_fingerprint(key, recon_accumulate(key, items, item_id), items.size());
}

}  // namespace corvetail::core
