#pragma once
// The media digest pass: tells the peers around the node, group by group, how far the user has
// read, so that they can say what media they hold for those groups. One pass advances the read
// markers the user's own messages cover, takes every marker but those of private chats (which
// must not be told to strangers), and queues `command::QueryMediaDigest` for the connected
// peers and the caller's extra peers together, in chunks of the protocol's 256 entries.
//
//   spawn(io, boxed(media_digest_tick(state, store, digest_peers, own_peer)));
#include <memory>
#include <vector>

#include "app/state/shared_peer_set.hpp"
#include "app/state/state.hpp"
#include "core/node/media_digest_codec.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

/// The read markers of the groups that are not private chats, sorted by group id; a failed
/// read gives none. Markers below zero are sent as 0.
std::vector<core::DigestEntry> digest_entries(core::SqliteStore& store);

/// The queries of one pass: every `entries` chunk of 256, in order, each to all of `peers`.
std::vector<command::QueryMediaDigest> digest_queries(const std::vector<p2p::PeerId>& peers,
                                                      const std::vector<core::DigestEntry>& entries);

/// One pass; waits for room in the command queue (a closed queue drops the query) and logs
/// each chunk it queued at debug level.
p2p::Task<void> rebuild_media_digest(AppState state, core::SqliteStorePtr store,
                                     std::shared_ptr<SharedPeerSet> digest_peers, p2p::PeerId own_peer);

/// For ever: a pass every 120 s, the first 120 s after start; a pass that runs late pushes the
/// next one a full period on.
p2p::Task<void> media_digest_tick(AppState state, core::SqliteStorePtr store,
                                  std::shared_ptr<SharedPeerSet> digest_peers, p2p::PeerId own_peer);

}  // namespace corvetail::app
