#pragma once
// The peers that proved to this node that they hold a group's key (core/crypto/member_proof.hpp):
// one row per group and peer (its base58 peer id, as the secure channel authenticated it), with
// the version of the key the proof was checked against and when. A reader who never wrote has no
// row of its own to show it a member; this is where its membership outlives the run that checked
// it. A proof stands for the key it was made with: once the group's key moves on, proofs of the
// earlier key prove nothing (a member removed with a new key kept the old one) and go at the next
// recording. Rows go with the group (`purge_group`).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// A group keeps at most this many proven peers; past it the one proven longest ago gives way.
/// Anyone who holds the key can prove it for as many peer ids as it makes up, and each proven
/// peer counts as a member that stays (group_members.hpp): this is how many of those a group
/// can gain, while a reader who keeps reading proves itself again with every request and stays.
inline constexpr std::int64_t kGroupKeyProofsKept = 256;

/// A peer (its base58 id) that proved the key, and when (Unix seconds).
struct KeyProof {
  std::string peer;
  std::int64_t proved_at = 0;
  bool operator==(const KeyProof&) const = default;
};

/// Records that each peer proved the group's key of `key_version` when it says: a new row, or
/// a later time and that version for a known one. Proofs of any other version go. One
/// transaction, all or nothing; how many peers were not proven under that version before.
Result<std::size_t> record_group_key_proofs(SqliteStore& store, std::string_view group_id,
                                            std::span<const KeyProof> proofs, std::uint32_t key_version);

/// The peers whose proof was checked against the key the group holds now, in text order; none
/// for a group without a key.
Result<std::vector<std::string>> group_key_provers(SqliteStore& store, std::string_view group_id);

/// The same with when each proved it, and the key's version (0 with none).
struct HeldKeyProofs {
  std::uint32_t key_version = 0;
  std::vector<KeyProof> proofs;
};
Result<HeldKeyProofs> held_group_key_proofs(SqliteStore& store, std::string_view group_id);

/// Whether `group_key_provers` would list `peer` (base58).
Result<bool> proved_group_key(SqliteStore& store, std::string_view group_id, std::string_view peer);

/// `group_key_provers` on a connection the caller holds.
Result<std::vector<std::string>> group_key_provers_on(Connection& connection, std::string_view group_id);

}  // namespace corvetail::core
