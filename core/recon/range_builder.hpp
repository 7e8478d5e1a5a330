#pragma once
// Filling range-set messages under a byte cap.
//
// Every range pushed before the last keeps a reserve of 23 bytes free behind it: enough for a
// closing `Fingerprint` range to infinity over everything not yet said (any count below 2^35),
// so a message that runs out of room can always be closed validly and the rest left for the
// next round. A `Skip` pushed after a `Skip` replaces it, so no message holds two in a row.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/recon/range_set.hpp"
#include "core/recon/recon_fingerprint.hpp"
#include "core/recon/recon_id_index.hpp"

namespace corvetail::core {

inline constexpr std::size_t kRangeReserve = 23;

/// The room a range must leave behind it: 0 for the range to infinity, which ends a message.
inline std::size_t range_reserve(const ReconBound& upper) { return upper.infinite ? 0 : kRangeReserve; }

class RangeBuilder {
 public:
  explicit RangeBuilder(std::uint64_t cap) : cap_(cap) {}

  /// Appends `range` when it and its reserve fit; otherwise changes nothing.
  bool try_push(ReconRange range);
  /// Extends a trailing `Skip` to `bound`, or appends a new one; false (unchanged) when it does not fit.
  bool push_skip(ReconBound bound);

  std::uint64_t cap() const { return cap_; }
  /// Encoded size so far, the algorithm byte included.
  std::size_t size() const { return size_; }
  /// The stamp of the last bound, 0 when there is none or it is infinity.
  std::uint64_t last_stamp() const { return ranges_.empty() ? 0 : stamp_after(ranges_.back().upper); }
  const std::vector<ReconRange>& ranges() const { return ranges_; }
  Bytes encode() const { return encode_range_set(ranges_); }

 private:
  std::uint64_t cap_;
  std::size_t size_ = 1;
  std::vector<ReconRange> ranges_;
};

/// The shortest bound strictly above `a` and at or below `b`, for neighbours a < b.
ReconBound min_separator(const ReconItem& a, const ReconItem& b);

inline constexpr std::size_t kSplitParts = 16;
using PartAccumulators = std::array<ReconAccumulator, kSplitParts>;

/// Items in part `index` of a run of `count` items cut into sixteen: count / 16, one more
/// for the first count % 16 parts.
std::size_t split_part_length(std::size_t count, std::size_t index);

/// The accumulators of the sixteen parts of `items`, each item hashed once.
PartAccumulators split_accumulators(const ReconKey& key, std::span<const ReconItem> items, ReconItemIdFn item_id);
/// The same from ids already prepared in `ids` for the positions of `run`.
PartAccumulators split_accumulators(const ReconIdIndex& ids, ReconRun run);

/// Sixteen `Fingerprint` ranges over the parts of `items` (at least 33), the last closed by
/// `bound`, the others by the minimal separator after their last item.
std::vector<ReconRange> split_sixteen(const ReconKey& key, std::span<const ReconItem> items,
                                      const PartAccumulators& parts, const ReconBound& bound);

enum class FitMode {
  WithRest,  // each part must leave room for a Fingerprint over the rest of the range
  Alone,     // each part only needs its own reserve
};

/// How many leading parts of a split fit behind what `builder` holds (16 when all do).
/// `count` is the number of items in the split range.
std::size_t fitting_subranges(const RangeBuilder& builder, const std::vector<ReconRange>& parts, std::uint64_t count,
                              const ReconBound& bound, FitMode mode, std::size_t suffix_reserve);

}  // namespace corvetail::core
