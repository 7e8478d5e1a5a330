// The responder's side of a reconciliation: one answer per request, no state kept between.
#include <algorithm>
#include <numeric>

#include "core/recon/recon_engine.hpp"

namespace corvetail::core {

namespace {

/// One incoming range with the responder's own items in it, at positions run.
struct Incoming {
  const ReconRange* range;
  ReconRun run;
  std::span<const ReconItem> local;
};

/// The responder's summary of a differing range: its total, and the sixteen part sums when
/// the range is large enough to be split.
struct LocalSummary {
  ReconAccumulator total;
  ReconFingerprint fingerprint{};
  std::optional<PartAccumulators> parts;
};

class Responder {
 public:
  Responder(std::span<const ReconItem> items, ReconIdIndex& ids, bool want, const ReconLimits& limits,
            const std::vector<ReconRange>& ranges)
      : items_(items), ids_(ids), key_(ids.key()), want_(want), builder_(limits.max_reply) {
    index(ranges);
  }

  Bytes run() {
    for (std::size_t i = 0; i < incoming_.size(); ++i) {
      if (!answer(i)) {
        close(i);
        break;
      }
    }
    return builder_.encode();
  }

 private:
  void index(const std::vector<ReconRange>& ranges) {
    std::size_t low = 0;
    std::vector<ReconRun> summaries;
    for (const auto& range : ranges) {
      const std::size_t high = items_below(items_, range.upper);
      incoming_.push_back({&range, {low, high}, items_.subspan(low, high - low)});
      if (range.mode == ReconMode::Fingerprint) summaries.push_back({low, high});
      low = high;
    }
    // Only the ranges that carry a fingerprint need ids; each is hashed at most once.
    ids_.prepare(items_, summaries);
    // suffix_[j]: the least the answers to ranges j.. can take; fingerprint_from_[j]: whether
    // any of them is a fingerprint.
    suffix_.assign(ranges.size() + 1, 0);
    fingerprint_from_.assign(ranges.size() + 1, false);
    for (std::size_t j = ranges.size(); j-- > 0;) {
      const std::uint64_t prev = j == 0 ? 0 : stamp_after(ranges[j - 1].upper);
      const bool summary = ranges[j].mode == ReconMode::Fingerprint;
      const std::size_t least = bound_size(prev, ranges[j].upper) +
                                (summary ? 17 + varint_len(incoming_[j].local.size()) : 1);
      suffix_[j] = suffix_[j + 1] + least;
      fingerprint_from_[j] = fingerprint_from_[j + 1] || summary;
    }
  }

  std::uint64_t room() const { return builder_.cap(); }

  /// False when a push did not get in, which ends the walk.
  bool answer(std::size_t i) {
    const ReconRange& range = *incoming_[i].range;
    if (range.mode == ReconMode::Skip) return builder_.push_skip(range.upper);
    const auto local = incoming_[i].local;
    const LocalSummary summary = summarise(incoming_[i].run);
    if (summary.fingerprint == range.fingerprint && local.size() == range.count) return builder_.push_skip(range.upper);
    if (local.empty()) return want_ ? builder_.try_push(ReconRange::listing(range.upper, {})) : builder_.push_skip(range.upper);
    if (cut_) return builder_.try_push(ReconRange::summary(range.upper, local.size(), summary.fingerprint));

    const bool as_list = local.size() <= kReconListMax || range.count == 0;
    const std::size_t full = as_list ? list_size(builder_.last_stamp(), range.upper, local) : 0;
    std::vector<ReconRange> split;
    if (!as_list) split = split_sixteen(key_, local, *summary.parts, range.upper);
    const std::size_t answer_size = as_list ? full : ranges_size(builder_.last_stamp(), split);
    if (builder_.size() + answer_size + suffix_[i + 1] + kRangeReserve <= room()) {
      answered_ = true;
      if (as_list) return builder_.try_push(ReconRange::listing(range.upper, {local.begin(), local.end()}));
      return push_all(split, split.size());
    }
    const bool first = !answered_;
    answered_ = cut_ = true;
    if (!first) return builder_.try_push(ReconRange::summary(range.upper, local.size(), summary.fingerprint));
    if (as_list) return partial_list(i, full);
    return partial_split(i, summary, split);
  }

  LocalSummary summarise(ReconRun run) const {
    LocalSummary summary;
    const std::size_t count = run.end - run.begin;
    summary.total = ids_.sum(run.begin, run.end);
    if (count > kReconListMax) summary.parts = split_accumulators(ids_, run);
    summary.fingerprint = recon_fingerprint(key_, summary.total, count);
    return summary;
  }

  static std::size_t list_size(std::uint64_t prev, const ReconBound& upper, std::span<const ReconItem> items) {
    std::size_t size = bound_size(prev, upper) + 1 + varint_len(items.size());
    for (const auto& item : items) {
      size += item_size(prev, item);
      prev = item.stamp;
    }
    return size;
  }

  static std::size_t ranges_size(std::uint64_t prev, const std::vector<ReconRange>& ranges) {
    std::size_t size = 0;
    for (const auto& range : ranges) {
      size += range_size(prev, range);
      prev = stamp_after(range.upper);
    }
    return size;
  }

  bool push_all(const std::vector<ReconRange>& ranges, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
      if (!builder_.try_push(ranges[j])) return false;
    }
    return true;
  }

  /// The first differing range whose list does not fit: as many leading items as fit, listed
  /// up to a separator, and a fingerprint over the rest of the range.
  bool partial_list(std::size_t i, std::size_t full) {
    const ReconRange& range = *incoming_[i].range;
    const auto local = incoming_[i].local;
    if (builder_.size() + full + kRangeReserve <= room()) {
      return builder_.try_push(ReconRange::listing(range.upper, {local.begin(), local.end()}));
    }
    const std::size_t k = listed_prefix(i);
    const ReconAccumulator rest = ids_.sum(incoming_[i].run.begin + k, incoming_[i].run.end);
    if (k > 0) {
      const auto listed = local.first(k);
      if (!builder_.try_push(ReconRange::listing(min_separator(local[k - 1], local[k]), {listed.begin(), listed.end()}))) {
        return false;
      }
    }
    const std::size_t remaining = local.size() - k;
    return builder_.try_push(ReconRange::summary(range.upper, remaining, recon_fingerprint(key_, rest, remaining)));
  }

  /// How many leading items of range i to list: the most that leave room for the rest's
  /// fingerprint and the later ranges' least answers; failing that the most that leave room
  /// for the rest's fingerprint; failing that the most that fit at all; 0 when none does.
  std::size_t listed_prefix(std::size_t i) const {
    const ReconRange& range = *incoming_[i].range;
    const auto local = incoming_[i].local;
    const std::uint64_t prev = builder_.last_stamp();
    const std::size_t size = builder_.size();
    std::array<std::size_t, 3> best{};  // per tier
    std::size_t items_cost = 0;
    std::uint64_t item_prev = prev;
    for (std::size_t k = 1; k < local.size(); ++k) {
      items_cost += item_size(item_prev, local[k - 1]);
      item_prev = local[k - 1].stamp;
      if (size + items_cost > room()) break;
      const ReconBound separator = min_separator(local[k - 1], local[k]);
      const std::size_t list_cost = bound_size(prev, separator) + 1 + varint_len(k) + items_cost;
      const std::size_t rest_cost = bound_size(separator.stamp, range.upper) + 17 + varint_len(local.size() - k);
      const std::size_t base = size + list_cost + kRangeReserve;
      if (base + rest_cost + suffix_[i + 1] <= room()) best[0] = k;
      if (base + rest_cost <= room()) best[1] = k;
      if (base <= room()) best[2] = k;
    }
    for (std::size_t k : best) {
      if (k > 0) return k;
    }
    return 0;
  }

  /// The first differing range whose split does not fit: as many leading parts as fit, and a
  /// fingerprint over the rest of the range.
  bool partial_split(std::size_t i, const LocalSummary& summary, const std::vector<ReconRange>& split) {
    const ReconRange& range = *incoming_[i].range;
    const std::uint64_t count = incoming_[i].local.size();
    std::size_t n = fitting_subranges(builder_, split, count, range.upper, FitMode::WithRest, suffix_[i + 1]);
    if (n == 0) n = fitting_subranges(builder_, split, count, range.upper, FitMode::WithRest, 0);
    if (n == 0) n = fitting_subranges(builder_, split, count, range.upper, FitMode::Alone, 0);
    if (!push_all(split, n)) return false;
    if (n == split.size()) return true;
    ReconAccumulator rest;
    std::uint64_t remaining = 0;
    for (std::size_t part = n; part < split.size(); ++part) {
      rest += (*summary.parts)[part];
      remaining += split[part].count;
    }
    return builder_.try_push(ReconRange::summary(range.upper, remaining, recon_fingerprint(key_, rest, remaining)));
  }

  /// Ends a message that ran out of room at incoming range `stop`.
  void close(std::size_t stop) {
    if (!fingerprint_from_[stop]) {
      builder_.push_skip(ReconBound::infinity());
      return;
    }
    const std::size_t from = builder_.ranges().empty() ? 0 : items_below(items_, builder_.ranges().back().upper);
    // The rest reaches over ranges that came as Skip, not prepared yet; `from` may fall inside range `stop`.
    std::vector<ReconRun> unprepared;
    for (std::size_t j = stop; j < incoming_.size(); ++j) {
      const ReconRun run = incoming_[j].run;
      if (incoming_[j].range->mode != ReconMode::Fingerprint && run.end > from) unprepared.push_back({std::max(run.begin, from), run.end});
    }
    ids_.prepare(items_, unprepared);
    builder_.try_push(ReconRange::summary(ReconBound::infinity(), items_.size() - from, ids_.fingerprint(from, items_.size())));
  }

  std::span<const ReconItem> items_;
  ReconIdIndex& ids_;
  const ReconKey& key_;
  bool want_;
  RangeBuilder builder_;
  std::vector<Incoming> incoming_;
  std::vector<std::size_t> suffix_;
  std::vector<bool> fingerprint_from_;
  bool answered_ = false;  // some differing range has been answered
  bool cut_ = false;       // some range got less than a full answer
};

}  // namespace

ReconResult<Bytes> respond(std::span<const ReconItem> items, const ReconKey& key, bool want, ByteView request,
                           const ReconLimits& limits, ReconItemIdFn item_id) {
  ReconIdIndex ids(key, item_id);
  return respond(items, ids, want, request, limits);
}

ReconResult<Bytes> respond(std::span<const ReconItem> items, ReconIdIndex& ids, bool want, ByteView request,
                           const ReconLimits& limits) {
  if (auto checked = check_recon_limits(limits); !checked) return recon_fail(checked.error());
  if (request.size() > limits.max_request) return recon_fail(ReconError::too_large(request.size(), limits.max_request));
  auto ranges = decode_range_set(request);
  if (!ranges) return recon_fail(std::move(ranges.error()));
  const bool lists = std::any_of(ranges->begin(), ranges->end(),
                                 [](const ReconRange& range) { return range.mode == ReconMode::ItemList; });
  if (lists) return malformed("una petición no lleva listas");
  return Responder(items, ids, want, limits, *ranges).run();
}

}  // namespace corvetail::core
