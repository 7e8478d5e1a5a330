#pragma once
// How a group makes itself known beyond its members' nodes, and how it becomes active here:
//  - its sealed card (the group record sealed under the group key, signed by this node) goes
//    out on three lanes: the group's topic, the distributed hash table ("grp:" + id) and the
//    Nerve outbox (id "card:{group}:{sealed_at}");
//  - its archive registration, a signed request that the Nerve nodes keep the group's history,
//    goes out on the directory topic and through the Nerve outbox ("archive:{group}:{time}");
//  - activation copies the group into the local directory (unless its name is a placeholder)
//    and registers it for archiving.
// None of these waits for the network or fails towards its caller; what could not be done is
// logged. Private chats have no card and no archive registration of this kind; a group whose
// row only stands in for it (`core::is_placeholder_group`) has no card until the creator's card
// has filled it.
#include <cstdint>
#include <optional>
#include <string>

#include "app/state/state.hpp"
#include "core/node/sealed_group_card.hpp"
#include "core/records/group.hpp"

namespace corvetail::app {

/// The text signed for an archive registration: "archive:{group}:{peer}:{time}".
std::string archive_signing_text(std::string_view group_id, const p2p::PeerId& requester, std::int64_t time);

/// The archive registration's envelope (type 14), or nothing when signing fails.
std::optional<Bytes> archive_request_envelope(std::string_view group_id, const p2p::Keypair& keypair,
                                              const p2p::PeerId& own_peer, std::int64_t now);

/// The card of a group whose 32-byte key this node holds; nothing for a private chat, an
/// unreadable or missing key, a failed seal, or a row that only stands in for the group
/// (`core::is_placeholder_group`), which therefore never goes out on any lane.
std::optional<core::SealedGroupCard> seal_group_card(core::SqliteStore& store, const core::Group& group,
                                                     const p2p::Keypair& keypair, const p2p::PeerId& own_peer);

void publish_sealed_group_card(const AppState& state, const core::Group& group);
void record_group_archive(const AppState& state, const std::string& group_id);

/// A stored row, a stored key and not a private chat; any failed read answers false.
bool is_my_group(core::SqliteStore& store, std::string_view group_id);

/// False (nothing done) when the group is not one of this node's.
bool activate_group(const AppState& state, const std::string& group_id);

/// Puts the group on the activation queue unless it is already waiting there; the private
/// chat's activation worker then activates the queued groups one by one. True when the group
/// was newly queued.
bool queue_group_activation(const AppState& state, const std::string& group_id);

}  // namespace corvetail::app
