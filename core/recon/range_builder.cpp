/*
 * Fills a message range by range while tracking its encoded size, and cuts a run of items into
 * sixteen fingerprinted parts. Sizes are measured from the stamp of the bound before, so what a
 * push costs depends on the last range held. For a split, `split_accumulators` sums the ids of
 * each part, `split_sixteen` turns the sums into ranges, and `fitting_subranges` tells how many of
 * them the builder has room for.
 */
#include "core/recon/range_builder.hpp"

#include <algorithm>

namespace corvetail::core {

bool RangeBuilder::try_push(ReconRange range) {
  const std::size_t grows = range_size(last_stamp(), range);
  if (size_ + grows + range_reserve(range.upper) > cap_) return false;
  size_ += grows;
  ranges_.push_back(std::move(range));
  return true;
}

bool RangeBuilder::push_skip(ReconBound bound) {
  if (ranges_.empty() || ranges_.back().mode != ReconMode::Skip) return try_push(ReconRange::skip(std::move(bound)));
  // The `Skip` being replaced was measured from the bound before it, so its size has to come off
  // with that same stamp, which is 0 when it is the first range.
  const std::uint64_t prev = ranges_.size() < 2 ? 0 : stamp_after(ranges_[ranges_.size() - 2].upper);
  ReconRange merged = ReconRange::skip(std::move(bound));
  const std::size_t without = size_ - range_size(prev, ranges_.back());
  const std::size_t with = without + range_size(prev, merged);
  if (with + range_reserve(merged.upper) > cap_) return false;
  size_ = with;
  ranges_.back() = std::move(merged);
  return true;
}

ReconBound min_separator(const ReconItem& a, const ReconItem& b) {
  if (a.stamp < b.stamp) return ReconBound::at(b.stamp);
  const std::size_t shorter = std::min(a.id.size(), b.id.size());
  const auto differ = std::mismatch(a.id.begin(), a.id.begin() + static_cast<std::ptrdiff_t>(shorter), b.id.begin());
  const auto shared = static_cast<std::size_t>(differ.first - a.id.begin());
  // One byte past the shared prefix: ids 01 02 03 and 01 05 06 give the prefix 01 05. When `a.id`
  // is a proper prefix of `b.id`, the extra byte puts the bound above `a`.
  const std::size_t length = std::min(shared + 1, b.id.size());
  return ReconBound::at(b.stamp, Bytes(b.id.begin(), b.id.begin() + static_cast<std::ptrdiff_t>(length)));
}

std::size_t split_part_length(std::size_t count, std::size_t index) {
  // 35 items give 2 per part and 3 left over: three parts of 3, then thirteen of 2.
  return count / kSplitParts + (index < count % kSplitParts ? 1 : 0);
}

PartAccumulators split_accumulators(const ReconKey& key, std::span<const ReconItem> items, ReconItemIdFn item_id) {
  ReconIdIndex ids(key, item_id);
  ids.prepare(items, ReconRun{0, items.size()});
  return split_accumulators(ids, {0, items.size()});
}

PartAccumulators split_accumulators(const ReconIdIndex& ids, ReconRun run) {
  PartAccumulators parts;
  std::size_t start = run.begin;
  for (std::size_t i = 0; i < kSplitParts; ++i) {
    const std::size_t end = start + split_part_length(run.end - run.begin, i);
    parts[i] = ids.sum(start, end);
    start = end;
  }
  return parts;
}

std::vector<ReconRange> split_sixteen(const ReconKey& key, std::span<const ReconItem> items,
                                      const PartAccumulators& parts, const ReconBound& bound) {
  std::vector<ReconRange> out;
  out.reserve(kSplitParts);
  std::size_t start = 0;
  for (std::size_t i = 0; i < kSplitParts; ++i) {
    const std::size_t length = split_part_length(items.size(), i);
    const std::size_t end = start + length;
    // Reads the items on both sides of the cut, so every part has to hold at least one item.
    ReconBound upper = i + 1 < kSplitParts ? min_separator(items[end - 1], items[end]) : bound;
    out.push_back(ReconRange::summary(std::move(upper), length, recon_fingerprint(key, parts[i], length)));
    start = end;
  }
  return out;
}

std::size_t fitting_subranges(const RangeBuilder& builder, const std::vector<ReconRange>& parts, std::uint64_t count,
                              const ReconBound& bound, FitMode mode, std::size_t suffix_reserve) {
  std::size_t end = builder.size();
  std::uint64_t prev = builder.last_stamp();
  std::uint64_t after = count;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const ReconRange& part = parts[i];
    const std::size_t own = range_size(prev, part);
    after -= part.count;
    bool fails = false;
    if (mode == FitMode::WithRest) {
      const bool ends_range = i + 1 == parts.size();
      // 17 is the mode byte and the 16 fingerprint bytes; the count of the items still unsaid
      // follows as a varint.
      const std::size_t rest =
          ends_range ? 0 : bound_size(stamp_after(part.upper), bound) + 17 + varint_len(after);
      fails = end + own + rest + suffix_reserve + kRangeReserve > builder.cap();
    } else {
      fails = end + own + range_reserve(part.upper) > builder.cap();
    }
    if (fails) return i;
    end += own;
    prev = stamp_after(part.upper);
  }
  return parts.size();
}

}  // namespace corvetail::core
