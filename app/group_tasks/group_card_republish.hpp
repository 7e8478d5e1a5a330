#pragma once
// A group's sealed card published again, so that peers that joined meanwhile receive the
// current description: once on each group's gossip topic shortly after the network is up, and
// every four hours as a record in the distributed hash table. A group whose key this node does
// not hold has no card and is passed over, and so is one whose row only stands in for it (no
// creator, or a placeholder's name: `core::is_placeholder_group`): its card would replace the
// creator's in the hash table. Each pass reads the rows afresh, so such a group goes out at the
// first pass after the creator's card filled its row.
//
//   spawn(io, boxed(card_republish_task(state, store)));
//   spawn(io, boxed(dht_card_republish_task(state, store)));
#include <optional>

#include "app/state/state.hpp"
#include "core/node/sealed_group_card.hpp"
#include "core/records/group.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

/// One pass after 45 s: every group's card on its topic, 100 ms apart, then one log line.
p2p::Task<void> card_republish_task(AppState state, core::SqliteStorePtr store);

/// For ever: after 60 s, and then every 4 h, every group's card put in the distributed hash
/// table under the group's record key.
p2p::Task<void> dht_card_republish_task(AppState state, core::SqliteStorePtr store);

}  // namespace corvetail::app
