#pragma once
// The history-sync settings the full-pass steps read and write, and the small rules over them.
//   "hist:gap:" + group + ":" + peer   how many of a Nerve node's messages its last full pass
//                             could not bring (decimal)
// The fill mark, the preview mark and the saturated seconds are the history fill's own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

std::string gap_key(std::string_view group_id, const p2p::PeerId& peer);

/// False only when the key is absent: a failed read counts as present.
bool config_key_present(core::SqliteStore& store, const std::string& key);
/// True only when the key has a value: a failed read counts as absent.
bool config_key_set(core::SqliteStore& store, const std::string& key);

/// The peer's recorded gap for the group; nothing when none is recorded or it is no number.
/// Reading it deletes the older one-per-group gap note of the group when there is one.
std::optional<std::uint64_t> read_gap(core::SqliteStore& store, const std::string& group_id, const p2p::PeerId& peer);
/// " +12 " reads as 12; anything but blanks, one "+" and decimal digits is no gap.
std::optional<std::uint64_t> parse_gap(std::string_view text);


}  // namespace corvetail::app::swarm_task
