#pragma once
// The item ids of a sorted item list under one session key, each hashed at most once, with
// prefix sums over them, so that the accumulator of any run of consecutive items is one
// subtraction however often the run is asked for.
//
// Ids are hashed only for the runs a caller prepares; positions not yet prepared count as 0 in
// the prefix sums, so `sum` is only meaningful over prepared runs.
//
// The caller's list may change between calls (a requester's store gains items during a
// session). The index therefore keeps a flat copy of the items it indexes; `prepare` compares
// the runs about to be summed with that copy (a byte comparison, far cheaper than hashing) and,
// on any difference, re-aligns the index with the new list in one merge walk, keeping the ids
// of the items both lists hold. Only the prepared runs are compared: a sum over them is exact
// whatever changed elsewhere, and a later run that changed is found when it is prepared.
#include <compare>
#include <cstdint>
#include <span>
#include <vector>

#include "core/recon/range_set.hpp"
#include "core/recon/recon_fingerprint.hpp"

namespace corvetail::core {

/// Positions [begin, end) of an item list.
struct ReconRun {
  std::size_t begin = 0;
  std::size_t end = 0;
};

class ReconIdIndex {
 public:
  ReconIdIndex(const ReconKey& key, ReconItemIdFn item_id) : key_(key), item_id_(item_id) {}

  /// Makes the runs of `items` (sorted, free of duplicates) summable: hashes every id in them
  /// that the index does not hold yet. Runs may come in any order and overlap. Runs prepared
  /// before stay summable only while the same list is given.
  void prepare(std::span<const ReconItem> items, std::span<const ReconRun> runs);
  void prepare(std::span<const ReconItem> items, ReconRun run) { prepare(items, std::span(&run, 1)); }

  /// The accumulator of positions [begin, end) of the list last prepared; the positions must
  /// lie in prepared runs.
  ReconAccumulator sum(std::size_t begin, std::size_t end) const;
  ReconFingerprint fingerprint(std::size_t begin, std::size_t end) const {
    return recon_fingerprint(key_, sum(begin, end), end - begin);
  }

  const ReconKey& key() const { return key_; }
  /// Items of the list last prepared, which the index holds a copy of.
  std::size_t size() const { return stamps_.size(); }
  /// The memory the index holds: its copy of the items, their known flags and prefix sums.
  std::size_t held_bytes() const;

 private:
  /// The indexed item at `position` against `item`, in item order.
  std::strong_ordering compare_at(std::size_t position, const ReconItem& item) const;
  /// Whether the run of `items` equals the indexed items at the same positions.
  bool holds(std::span<const ReconItem> items, ReconRun run) const;
  /// Rebuilds the copy, the known flags and the prefix sums for `items`, reusing known ids.
  void realign(std::span<const ReconItem> items);

  ReconKey key_;
  ReconItemIdFn item_id_;
  // The indexed items, flat: item i is stamps_[i] and bytes_[id_end_[i - 1], id_end_[i]).
  std::vector<std::uint64_t> stamps_;
  std::vector<std::uint32_t> id_end_;
  std::vector<std::uint8_t> bytes_;
  std::vector<bool> known_;
  // prefix_[i]: the sum of the known ids at positions below i; size() + 1 entries.
  std::vector<ReconAccumulator> prefix_{ReconAccumulator{}};
};

}  // namespace corvetail::core
