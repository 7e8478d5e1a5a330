/*
 * Works out the derived figures of a storage node and writes three kinds of record as flat JSON
 * objects. `lethe_stats_new` computes them once, so the writers only pass fields on. Members are
 * written even when zero or empty, in the order of the calls.
 */
#include "app/records/lethe_records.hpp"

#include <utility>

namespace corvetail::app {

LetheStats lethe_stats_new(std::vector<std::string> shard_prefixes, bool enabled, std::uint32_t capacity_gb,
                           std::uint64_t used_bytes, std::uint64_t fragments_count,
                           std::uint64_t hits_served_today, std::uint8_t shard_bits) {
  constexpr double kBytesPerGib = 1024.0 * 1024.0 * 1024.0;
  // Each prefix bit doubles the number of shards: 3 bits give 8, hence a coverage of 0.125 and the
  // label "1/8". The 1 is widened first so that the shift is done in 64 bits.
  const std::uint64_t shards = std::uint64_t{1} << shard_bits;
  LetheStats stats;
  stats.enabled = enabled;
  stats.capacity_gb = capacity_gb;
  stats.used_bytes = used_bytes;
  // Converting before the division keeps the fraction: 1610612736 bytes give 1.5.
  stats.used_gb = static_cast<double>(used_bytes) / kBytesPerGib;
  stats.fragments_count = fragments_count;
  stats.hits_served_today = hits_served_today;
  stats.shard_prefixes = std::move(shard_prefixes);
  stats.shard_bits = shard_bits;
  stats.coverage_fraction = 1.0 / static_cast<double>(shards);
  // With 0 bits there is one shard, which would otherwise read "1/1".
  stats.coverage_label = shard_bits == 0 ? "toda la red" : "1/" + std::to_string(shards);
  return stats;
}

void write_value(JsonWriter& writer, const LetheStats& stats) {
  writer.begin_object();
  writer.member("enabled", stats.enabled);
  writer.member("capacity_gb", stats.capacity_gb);
  writer.member("used_bytes", stats.used_bytes);
  writer.member("used_gb", stats.used_gb);
  writer.member("fragments_count", stats.fragments_count);
  writer.member("hits_served_today", stats.hits_served_today);
  writer.member("shard_prefixes", stats.shard_prefixes);
  // An 8-bit unsigned value still goes through the integer template, so it comes out as a number,
  // not a character.
  writer.member("shard_bits", stats.shard_bits);
  writer.member("coverage_fraction", stats.coverage_fraction);
  writer.member("coverage_label", stats.coverage_label);
  writer.end_object();
}

void write_value(JsonWriter& writer, const LethePeerInfo& peer) {
  writer.begin_object();
  writer.member("peer_id", peer.peer_id);
  writer.member("shard_prefixes", peer.shard_prefixes);
  writer.member("shard_bits", peer.shard_bits);
  writer.member("capacity_gb", peer.capacity_gb);
  // A whole number here, unlike the fractional member of the same name in `LetheStats`.
  writer.member("used_gb", peer.used_gb);
  writer.member("last_seen", peer.last_seen);
  writer.member("reachability", peer.reachability);
  writer.member("multiaddrs", peer.multiaddrs);
  writer.member("attested_pieces", peer.attested_pieces);
  writer.end_object();
}

void write_value(JsonWriter& writer, const VaultBackupSummary& summary) {
  writer.begin_object();
  writer.member("total_files", summary.total_files);
  writer.member("total_bytes", summary.total_bytes);
  writer.member("backed_up", summary.backed_up);
  writer.member("image_count", summary.image_count);
  writer.member("video_count", summary.video_count);
  writer.member("here_files", summary.here_files);
  writer.end_object();
}

}  // namespace corvetail::app
