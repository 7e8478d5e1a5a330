/*
 * Works out which shards a node should hold from its own capacity and the list of known nodes.
 * choose_auto_shards sums the network's capacity, lets chosen_width set the shard width, has
 * coverage_of count how many other nodes hold each shard, and then fills the list in order: own
 * prefix, current prefixes, thinly held shards near its own index. Nothing is kept between calls,
 * so the shards already held have to come in through `current`.
 */
#include "core/media/lethe_auto_shards.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "core/media/lethe_shards.hpp"
#include "core/util/saturating.hpp"

namespace corvetail::core {
namespace {

constexpr std::size_t kMaxExtraPrefixes = 32;
// A shard held by more nodes than this is left to them: a current one survives at 3, a new
// one is taken only below 3.
constexpr std::uint32_t kCurrentCoverageLimit = 3;

/// A hex text as a number; none for an empty text, another character or more than 64 bits.
std::optional<std::uint64_t> hex_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    // The size test comes before the shift: sixteen digits fit, and one more is refused once the
    // value needs over 60 bits. Leading zeros do not count against the limit.
    if (digit < 0 || value > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Pads to one digit per four bits, so index 10 at width 8 reads "0a".
std::string index_text(std::uint64_t index, std::uint8_t bits) { return fmt::format("{:0{}x}", index, bits / 4); }

std::optional<std::uint8_t> chosen_width(std::uint64_t nodes, std::uint64_t own, std::uint64_t total) {
  struct Step {
    std::uint8_t bits;
    std::uint64_t nodes;
  };
  // Each node count is three times the number of shards (48 = 3 * 16), and the first width that
  // passes wins, so the widest shard is preferred. With 100 nodes, own 5 and total 160, width 4
  // asks for 160 >> 4 = 10 and width 8 for 768 nodes, so there is no choice.
  for (auto step : {Step{4, 48}, Step{8, 768}, Step{12, 12288}}) {
    if (nodes >= step.nodes && own >= (total >> step.bits)) return step.bits;
  }
  return std::nullopt;
}

/// How many other nodes hold each shard of width `bits`, counting a wider node's prefix in
/// every narrower shard it spans.
std::vector<std::uint32_t> coverage_of(const std::vector<const LethePeer*>& others, std::uint8_t bits) {
  const std::uint64_t shards = std::uint64_t{1} << bits;
  std::vector<std::uint32_t> coverage(shards, 0);
  auto bump = [&](std::uint64_t from, std::uint64_t to) {
    for (auto i = from; i < to; ++i) {
      if (coverage[i] != std::numeric_limits<std::uint32_t>::max()) ++coverage[i];
    }
  };
  for (const auto* peer : others) {
    if (peer->shard_bits == 0) {
      bump(0, shards);
      continue;
    }
    // A node with narrower shards keeps only part of one at this width and counts for none.
    // Skipping it also keeps the shift below from being negative.
    if (peer->shard_bits > bits || peer->shard_prefixes.empty()) continue;
    const std::uint64_t span = std::uint64_t{1} << (bits - peer->shard_bits);
    for (const auto& prefix : peer->shard_prefixes) {
      auto value = hex_value(prefix);
      if (!value || *value > std::numeric_limits<std::uint64_t>::max() / span) continue;
      // At width 8, prefix "a" of a width-4 node has span 16 and covers shards 160 to 175. The
      // clamps hold a value too large for its width inside the array.
      const auto first = span * *value;
      bump(std::min(first, shards), std::min(shards, saturating_add(first, span)));
    }
  }
  return coverage;
}

}  // namespace

std::uint64_t network_lethe_capacity(const std::vector<LethePeer>& entries, const std::optional<p2p::PeerId>& own) {
  std::uint64_t total = 0;
  for (const auto& entry : entries) {
    if (!own || entry.peer_id != *own) total = saturating_add(total, entry.capacity_gb);
  }
  return total;
}

AutoShardChoice choose_auto_shards(const p2p::PeerId& own, std::uint32_t capacity_gb,
                                   const std::vector<std::string>& current, const std::vector<LethePeer>& entries) {
  if (capacity_gb == 0 || entries.empty()) return {};
  std::vector<const LethePeer*> others;
  for (const auto& entry : entries) {
    if (entry.peer_id != own) others.push_back(&entry);
  }
  const std::uint64_t nodes = others.size() + 1;
  const std::uint64_t own_capacity = capacity_gb;
  const std::uint64_t total = saturating_add(own_capacity, network_lethe_capacity(entries, own));
  if (nodes < 3 || total <= own_capacity) return {};
  const auto bits = chosen_width(nodes, own_capacity, total);
  if (!bits) return {};

  const auto own_prefix = shard_prefix_of(own.to_bytes(), *bits);
  const std::uint64_t own_index = *hex_value(own_prefix);
  const std::uint64_t shards = std::uint64_t{1} << *bits;
  const std::uint64_t share = total >> *bits;
  // Own 100 of total 800 at width 4 gives share 50 and target 2: the own prefix and one extra. A
  // total smaller than the shard count gives share 0 and asks for every shard, which
  // kMaxExtraPrefixes then limits.
  const std::uint64_t target = share == 0 ? shards : std::max<std::uint64_t>(1, own_capacity / share);
  const auto coverage = coverage_of(others, *bits);

  std::set<std::uint64_t> chosen{own_index};
  std::vector<std::string> extra;
  auto may_append = [&] { return extra.size() < kMaxExtraPrefixes && extra.size() + 1 < target; };

  for (const auto& prefix : current) {
    if (!may_append()) break;
    // The exact length drops prefixes of another width and keeps the value below `shards`, which
    // indexing coverage relies on.
    if (prefix.size() != *bits / 4u) continue;
    auto value = hex_value(prefix);
    if (!value || *value == own_index) continue;
    if (!chosen.insert(*value).second || coverage[*value] > kCurrentCoverageLimit) continue;
    extra.push_back(index_text(*value, *bits));
  }

  if (may_append()) {
    std::vector<std::uint64_t> candidates;
    for (std::uint64_t i = 0; i < shards; ++i) {
      if (!chosen.contains(i) && coverage[i] < kCurrentCoverageLimit) candidates.push_back(i);
    }
    // Coverage only decides who is a candidate; the order is XOR distance alone. From index 5 it
    // runs 4, 7, 6, 1, with no ties.
    std::sort(candidates.begin(), candidates.end(),
              [&](std::uint64_t a, std::uint64_t b) { return (a ^ own_index) < (b ^ own_index); });
    for (auto index : candidates) {
      if (!may_append()) break;
      chosen.insert(index);
      extra.push_back(index_text(index, *bits));
    }
  }

  AutoShardChoice choice{*bits, {own_prefix}};
  choice.prefixes.insert(choice.prefixes.end(), extra.begin(), extra.end());
  return choice;
}

}  // namespace corvetail::core
