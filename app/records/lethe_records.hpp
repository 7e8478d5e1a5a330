#pragma once
// Records of the Lethe storage role: this node's figures, the Lethe nodes it knows and how much
// of the vault they hold.
#include <cstdint>
#include <string>
#include <vector>

#include "app/records/json_writer.hpp"

namespace corvetail::app {

struct LetheStats {
  bool enabled = false;
  std::uint32_t capacity_gb = 0;
  std::uint64_t used_bytes = 0;
  double used_gb = 0.0;
  std::uint64_t fragments_count = 0;
  std::uint64_t hits_served_today = 0;
  std::vector<std::string> shard_prefixes;
  std::uint8_t shard_bits = 0;
  double coverage_fraction = 0.0;  // share of the network's fragments this node keeps
  std::string coverage_label;      // "toda la red", or "1/N"
};

/// A Lethe node as `get_lethe_peers` lists it.
struct LethePeerInfo {
  std::string peer_id;
  std::vector<std::string> shard_prefixes;
  std::uint8_t shard_bits = 0;
  std::uint32_t capacity_gb = 0;
  std::uint32_t used_gb = 0;
  std::uint64_t last_seen = 0;  // seconds since the Unix epoch
  std::string reachability;
  std::vector<std::string> multiaddrs;
  /// 0 for a node that announced itself; for a node known only by its attestations, the own
  /// pieces it attested: it holds those, and its shard, capacity and use are not known.
  std::uint32_t attested_pieces = 0;
};

/// The vault's media and how much of it Lethe nodes hold, as `verify_vault_backup` answers it.
struct VaultBackupSummary {
  std::int64_t total_files = 0;
  std::int64_t total_bytes = 0;
  /// Vault ids with at least one Lethe node in the census, each once.
  std::int64_t backed_up = 0;
  std::int64_t image_count = 0;
  std::int64_t video_count = 0;
  /// Vault files whole on this disk: the others were freed here, or never came.
  std::int64_t here_files = 0;
  bool operator==(const VaultBackupSummary&) const = default;
};

/// The figures with the derived values filled in: the used bytes in GiB, and the share of the
/// network covered by `shard_bits` bits of prefix (a node with 0 bits keeps everything).
/// Precondition: `shard_bits` is at most 12, which the Lethe settings enforce.
LetheStats lethe_stats_new(std::vector<std::string> shard_prefixes, bool enabled, std::uint32_t capacity_gb,
                           std::uint64_t used_bytes, std::uint64_t fragments_count,
                           std::uint64_t hits_served_today, std::uint8_t shard_bits);

void write_value(JsonWriter& writer, const LetheStats& stats);
void write_value(JsonWriter& writer, const LethePeerInfo& peer);
void write_value(JsonWriter& writer, const VaultBackupSummary& summary);

}  // namespace corvetail::app
