#pragma once
// Range-set messages: one round of a reconciliation. The ordered space of items is cut into
// consecutive ranges, each closed by an upper bound and saying one of three things about the
// sender's items below it: nothing to do (Skip), their count and fingerprint, or the items
// themselves.
//
// Bytes: the algorithm byte 1, then per range its bound (varint S: 0 for infinity, else the
// stamp as S - 1 past the previous bound's stamp, then varint prefix length and the prefix),
// the mode byte, and the mode's payload (Fingerprint: 16 bytes then varint count; ItemList:
// varint n, then per item the varint stamp delta from the previous item, or from the lower
// bound for the first, the varint id length and the id). Varints are unsigned LEB128 in their
// minimal form. The last range, and only it, runs to infinity.
//
// The size functions give exactly what `encode_range_set` writes, so that messages can be
// filled up to a byte cap without encoding them.
#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <vector>

#include "core/recon/recon_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::size_t kReconIdMax = 128;
inline constexpr std::uint64_t kReconStampReserved = UINT64_MAX;
inline constexpr std::uint8_t kReconFingerprintAlgorithm = 1;

/// One item: ordered by stamp, then by id byte by byte (a proper prefix first).
struct ReconItem {
  std::uint64_t stamp = 0;
  Bytes id;  // 1 to 128 bytes
  auto operator<=>(const ReconItem&) const = default;
  bool operator==(const ReconItem&) const = default;
};

/// A range's upper bound: infinity, or (stamp, prefix) ordered like an item whose id is the prefix.
struct ReconBound {
  bool infinite = false;
  std::uint64_t stamp = 0;
  Bytes prefix;  // 0 to 128 bytes

  static ReconBound infinity() { return {true, 0, {}}; }
  static ReconBound at(std::uint64_t stamp, Bytes prefix = {}) { return {false, stamp, std::move(prefix)}; }
  bool operator==(const ReconBound&) const = default;
};

std::strong_ordering compare(const ReconBound& bound, const ReconItem& item);
std::strong_ordering compare(const ReconBound& a, const ReconBound& b);
inline bool below(const ReconItem& item, const ReconBound& bound) { return compare(bound, item) > 0; }

/// The position of `bound` in a sorted item list: the number of items below it.
std::size_t items_below(std::span<const ReconItem> items, const ReconBound& bound);

using ReconFingerprint = std::array<std::uint8_t, 16>;

enum class ReconMode : std::uint8_t { Skip = 0, Fingerprint = 1, ItemList = 2 };

struct ReconRange {
  ReconBound upper;
  ReconMode mode = ReconMode::Skip;
  ReconFingerprint fingerprint{};  // Fingerprint only
  std::uint64_t count = 0;         // Fingerprint only
  std::vector<ReconItem> items;    // ItemList only, ascending

  static ReconRange skip(ReconBound upper) { return {std::move(upper), ReconMode::Skip, {}, 0, {}}; }
  static ReconRange summary(ReconBound upper, std::uint64_t count, const ReconFingerprint& fingerprint) {
    return {std::move(upper), ReconMode::Fingerprint, fingerprint, count, {}};
  }
  static ReconRange listing(ReconBound upper, std::vector<ReconItem> items) {
    return {std::move(upper), ReconMode::ItemList, {}, 0, std::move(items)};
  }
  bool operator==(const ReconRange&) const = default;
};

// ---- encoded sizes ------------------------------------------------------------------------
// `prev` is the stamp of the bound before (0 for the first range); a stamp below it counts as
// a delta of 0, so the functions are total even on ranges no valid message holds.

std::size_t varint_len(std::uint64_t value);
std::size_t bound_size(std::uint64_t prev, const ReconBound& bound);
std::size_t item_size(std::uint64_t prev, const ReconItem& item);
std::size_t range_size(std::uint64_t prev, const ReconRange& range);
/// The stamp a following range counts from: the bound's stamp, 0 after infinity.
inline std::uint64_t stamp_after(const ReconBound& bound) { return bound.infinite ? 0 : bound.stamp; }

// ---- encoding and decoding ----------------------------------------------------------------

/// Writes a message; checks nothing, so callers only pass valid messages.
Bytes encode_range_set(const std::vector<ReconRange>& ranges);

/// Reads and checks a whole message; on the first fault the error and nothing else.
ReconResult<std::vector<ReconRange>> decode_range_set(ByteView input);

/// Reads one minimal varint of at most ten bytes and advances `input` past it.
ReconResult<std::uint64_t> read_varint(ByteView& input);

}  // namespace corvetail::core
