#pragma once
// One META request: a peer is asked through the network task for a media object's size, MIME
// type and whether it serves it from its Lethe store, within a time limit. The request owns a
// copy of the application state, the content id and the peer, so it may outlive its maker.
#include <string>
#include <variant>

#include "app/state/state.hpp"
#include "core/media/media_v2_codec.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kMetaRequestLimit = std::chrono::seconds(25);

/// A peer's positive answer: total size, MIME type, served from its Lethe store.
using MetaAnswer = core::MediaV2Meta;
struct MetaTimedOut {
  bool operator==(const MetaTimedOut&) const = default;
};
/// The answer, the network side's error text, or nothing within the limit.
using MetaResult = std::variant<MetaAnswer, std::string, MetaTimedOut>;

struct MetaOutcome {
  p2p::PeerId peer;
  MetaResult result;
};

/// The META request of `cid` to `peer`, bounded by `limit` from its first poll.
p2p::BoxFuture<MetaOutcome> box_transfer_future(const AppState& state, std::string cid, p2p::PeerId peer,
                                                p2p::Duration limit = kMetaRequestLimit);

/// Whether an error text says the peer does not have the object.
bool says_not_found(std::string_view text);

}  // namespace corvetail::app::downloads
