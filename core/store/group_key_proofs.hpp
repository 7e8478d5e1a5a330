#pragma once
// The peers that proved to this node that they hold a group's key (core/crypto/member_proof.hpp):
// one row per group and peer (its base58 peer id, as the secure channel authenticated it), with
// the version of the key the proof was checked against, when it was proven last, and the order
// in which the group's provers first came.
// A reader who never wrote has no row of its own to show it a member; this is where its
// membership outlives the run that checked it. A proof stands for the key it was made with, and
// once the group's key moves on a reader can prove only the new one: a proof of the earlier key
// still counts for `kEarlierKeyProofSeconds` after it was made, time for a reader who was away to
// learn the new key and ask again, and then goes. The member the change was made against counts
// no more by its leave (core/store/member_leaves.hpp), as any leaver. Rows go with the group
// (`purge_group`).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// A group keeps at most this many proven peers. Anyone who holds the key can prove it for as
/// many peer ids as it makes up, and each proven peer counts as a member that stays
/// (group_members.hpp): this is how many of those a group can gain. Past it, a newcomer takes the
/// place of a proof of an earlier key, else of one not renewed for `kProofRenewedSeconds` (the
/// longest ago first), else of the newcomer that came latest before it: fresh ids by the thousand
/// push out only each other, never a reader who came before them and keeps reading, as a reader
/// proves itself again with every request.
inline constexpr std::int64_t kGroupKeyProofsKept = 256;

/// How long a reader may go without proving the key again and keep its place against a
/// newcomer: a month, as long as this node keeps a leave or a deletion for a member who was away.
inline constexpr std::int64_t kProofRenewedSeconds = 30 * 86'400;

/// How long a proof of a key the group has since replaced counts after it was made: as long as a
/// proof not renewed keeps its place (a reader away for a month keeps counting across a key
/// change, and asks again with the new key when it is back).
inline constexpr std::int64_t kEarlierKeyProofSeconds = kProofRenewedSeconds;

/// A peer (its base58 id) that proved the key, and when (Unix seconds).
struct KeyProof {
  std::string peer;
  std::int64_t proved_at = 0;
  bool operator==(const KeyProof&) const = default;
};

/// Records that each peer proved the group's key of `key_version` when it says: a new row (room
/// made as `kGroupKeyProofsKept` says), or a later time and that version for a known one; a peer
/// proven under a later version stays as it is. Proofs of earlier versions made more than
/// `kEarlierKeyProofSeconds` before the latest of these go. One transaction, all or nothing; how
/// many peers were not proven under that version before.
Result<std::size_t> record_group_key_proofs(SqliteStore& store, std::string_view group_id,
                                            std::span<const KeyProof> proofs, std::uint32_t key_version);

/// The peers whose proof was checked against the key the group holds now, or against an earlier
/// one within `kEarlierKeyProofSeconds` before now (the store's clock), in text order; none for a
/// group without a key.
Result<std::vector<std::string>> group_key_provers(SqliteStore& store, std::string_view group_id);

/// The proofs of the key the group holds now alone, with when each proved it, and the key's
/// version (0 with none): what another device takes in as proofs of that key.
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
