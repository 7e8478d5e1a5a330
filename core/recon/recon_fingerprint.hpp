#pragma once
// Item ids and range fingerprints of a reconciliation, under the session's 16-byte key.
//
//   item id     = SHA-256("crvt3/recon/item/v1" || key || stamp as 8 bytes LE || id bytes)
//   accumulator = sum of the item ids as 256-bit little-endian integers, modulo 2^256
//   fingerprint = SHA-256("crvt3/recon/fp/v1" || key || accumulator || LEB128 count)[0..16]
//
// The sum does not depend on order, so two nodes holding the same items in a range agree on
// its fingerprint, and accumulators of neighbouring runs combine by addition.
#include <array>
#include <cstdint>
#include <span>

#include "core/recon/range_set.hpp"

namespace corvetail::core {

using ReconKey = std::array<std::uint8_t, 16>;
using ReconItemId = std::array<std::uint8_t, 32>;

/// A 256-bit sum in four 64-bit limbs, least significant first.
struct ReconAccumulator {
  std::array<std::uint64_t, 4> limbs{};

  ReconAccumulator& operator+=(const ReconAccumulator& other);
  ReconAccumulator& operator+=(const ReconItemId& id);
  /// Takes a sum of some of the items back out, modulo 2^256.
  ReconAccumulator& operator-=(const ReconAccumulator& other);
  /// The 32 bytes, little-endian.
  std::array<std::uint8_t, 32> bytes() const;
  bool operator==(const ReconAccumulator&) const = default;
};

using ReconItemIdFn = ReconItemId (*)(const ReconKey& key, const ReconItem& item);

ReconItemId recon_item_id(const ReconKey& key, const ReconItem& item);

/// The first 16 bytes of the digest, which is what a `Fingerprint` range carries.
ReconFingerprint recon_fingerprint(const ReconKey& key, const ReconAccumulator& sum, std::uint64_t count);

ReconAccumulator recon_accumulate(const ReconKey& key, std::span<const ReconItem> items, ReconItemIdFn item_id);

/// The 16-byte fingerprint of `items`: their accumulated ids and their number.
ReconFingerprint recon_fingerprint_of_items(const ReconKey& key, std::span<const ReconItem> items,
                                            ReconItemIdFn item_id = recon_item_id);

}  // namespace corvetail::core
