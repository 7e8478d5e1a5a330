#pragma once
// The peers that posted a media object, as the fetches ask them first: the senders of the
// messages that carry it, the earliest poster first, the node's own id left out.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/future.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

inline constexpr std::size_t kSendersAsked = 4;

/// At most `limit`; senders whose bytes are no peer id are skipped; a store error gives none.
std::vector<p2p::PeerId> media_senders(core::SqliteStore& store, std::string_view cid, const p2p::PeerId& own,
                                       std::size_t limit);

/// The same on the blocking pool; empty when the job is lost.
p2p::BoxFuture<std::vector<p2p::PeerId>> media_senders_async(core::SqliteStorePtr store, std::string cid,
                                                             p2p::PeerId own);

/// The peers most likely to hold the object, at most `limit`: `first` when given, then the
/// senders (the store asked for limit + 2), never the own id, each once. The node keeps no
/// registry of other people's devices yet, so their siblings are not added.
std::vector<p2p::PeerId> list_media_sender_peers(core::SqliteStore& store, std::string_view cid,
                                                 const std::optional<p2p::PeerId>& first, const p2p::PeerId& own,
                                                 std::size_t limit);

/// The same on the blocking pool; empty when the job is lost.
p2p::BoxFuture<std::vector<p2p::PeerId>> media_sender_candidates(core::SqliteStorePtr store, std::string cid,
                                                                 std::optional<p2p::PeerId> first, p2p::PeerId own,
                                                                 std::size_t limit);

}  // namespace corvetail::app
