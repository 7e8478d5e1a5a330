#include "core/recon/recon_id_index.hpp"

#include <algorithm>

#include "p2p/util/byte_order.hpp"

namespace corvetail::core {

namespace {

// The callers' ids lie wherever they were allocated, so every walk over them asks for the id
// this many items ahead of the one it reads: the misses overlap instead of queueing.
constexpr std::size_t kLookAhead = 16;

}  // namespace

std::strong_ordering ReconIdIndex::compare_at(std::size_t position, const ReconItem& item) const {
  if (auto order = stamps_[position] <=> item.stamp; order != 0) return order;
  const std::uint8_t* begin = bytes_.data() + (position == 0 ? 0 : id_end_[position - 1]);
  const std::uint8_t* end = bytes_.data() + id_end_[position];
  return std::lexicographical_compare_three_way(begin, end, item.id.begin(), item.id.end());
}

bool ReconIdIndex::holds(std::span<const ReconItem> items, ReconRun run) const {
  // Runs over most items each round, so it tests equality inline instead of ordering through memcmp.
  std::uint32_t begin = run.begin == 0 ? 0 : id_end_[run.begin - 1];
  for (std::size_t i = run.begin; i < run.end; ++i) {
    if (i + kLookAhead < run.end) __builtin_prefetch(items[i + kLookAhead].id.data());
    const ReconItem& item = items[i];
    const std::uint32_t end = id_end_[i];
    if (item.stamp != stamps_[i] || item.id.size() != end - begin) return false;
    const std::uint8_t* mine = bytes_.data() + begin;
    const std::uint8_t* theirs = item.id.data();
    std::size_t at = 0;
    for (; at + 8 <= item.id.size(); at += 8) {
      if (load_le64(mine + at) != load_le64(theirs + at)) return false;
    }
    for (; at < item.id.size(); ++at) {
      if (mine[at] != theirs[at]) return false;
    }
    begin = end;
  }
  return true;
}

void ReconIdIndex::realign(std::span<const ReconItem> items) {
  std::vector<std::uint64_t> stamps;
  std::vector<std::uint32_t> id_end;
  std::vector<std::uint8_t> bytes;
  std::vector<bool> known(items.size(), false);
  std::vector<ReconAccumulator> prefix(items.size() + 1);
  stamps.reserve(items.size());
  id_end.reserve(items.size());
  std::size_t total = 0;
  for (const auto& item : items) total += item.id.size();
  bytes.reserve(total);

  // Both lists are sorted, so one walk pairs every new item with its old position, if any.
  std::size_t old = 0;
  ReconAccumulator running;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i + kLookAhead < items.size()) __builtin_prefetch(items[i + kLookAhead].id.data());
    const ReconItem& item = items[i];
    while (old < stamps_.size() && compare_at(old, item) < 0) ++old;
    if (old < stamps_.size() && compare_at(old, item) == 0) {
      if (known_[old]) {
        ReconAccumulator id = prefix_[old + 1];
        id -= prefix_[old];
        running += id;
        known[i] = true;
      }
      ++old;
    }
    prefix[i + 1] = running;
    stamps.push_back(item.stamp);
    bytes.insert(bytes.end(), item.id.begin(), item.id.end());
    id_end.push_back(static_cast<std::uint32_t>(bytes.size()));
  }
  stamps_ = std::move(stamps);
  id_end_ = std::move(id_end);
  bytes_ = std::move(bytes);
  known_ = std::move(known);
  prefix_ = std::move(prefix);
}

void ReconIdIndex::prepare(std::span<const ReconItem> items, std::span<const ReconRun> runs) {
  const bool aligned = items.size() == stamps_.size() &&
                       std::all_of(runs.begin(), runs.end(), [&](ReconRun run) { return holds(items, run); });
  if (!aligned) realign(items);

  std::vector<std::pair<std::size_t, ReconItemId>> fresh;
  for (const ReconRun run : runs) {
    for (std::size_t i = run.begin; i < run.end; ++i) {
      if (i + kLookAhead < run.end) __builtin_prefetch(items[i + kLookAhead].id.data());
      if (known_[i]) continue;
      known_[i] = true;
      fresh.emplace_back(i, item_id_(key_, items[i]));
    }
  }
  if (fresh.empty()) return;
  std::sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Every prefix above a new id grows by it: one addition per position from the first new one.
  ReconAccumulator added;
  std::size_t next = 0;
  for (std::size_t i = fresh.front().first; i < stamps_.size(); ++i) {
    if (next < fresh.size() && fresh[next].first == i) added += fresh[next++].second;
    prefix_[i + 1] += added;
  }
}

std::size_t ReconIdIndex::held_bytes() const {
  return stamps_.capacity() * sizeof(std::uint64_t) + id_end_.capacity() * sizeof(std::uint32_t) + bytes_.capacity() +
         known_.capacity() / 8 + prefix_.capacity() * sizeof(ReconAccumulator);
}

ReconAccumulator ReconIdIndex::sum(std::size_t begin, std::size_t end) const {
  ReconAccumulator out = prefix_[end];
  out -= prefix_[begin];
  return out;
}

}  // namespace corvetail::core
