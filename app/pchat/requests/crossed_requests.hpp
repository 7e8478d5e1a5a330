#pragma once
// The requests that crossed the user's own to the same person, settled once a poll pass has
// applied its items (`apply_inbox_item` says which chat stays and why). When the person's chat
// stays, their request is accepted at once, as asking back accepts a pending request, and the
// user's waiting chat gives way to it as it opens, handing it what the user wrote there; cut
// short before, the request waits on the list beside the waiting chat, and accepting it by hand
// settles the two the same way. When the user's chat stays, its request goes again to the inbox
// the person's request named, where their program accepts it by the same rule; of the copies of
// their request the latest names where they read now, and a copy made no later than what named
// the inbox the request last went to names nothing newer: the inbox stays, and nothing is sent.
// One settling per waiting chat and pass, however many copies of the crossing request the nodes
// held.
//
//   co_await settle_crossed_requests(service, std::move(effects.crossings), live_request_roads(service));
#include <memory>
#include <vector>

#include "app/pchat/requests/inbox_item_apply.hpp"
#include "app/pchat/requests/resolve_roads.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

p2p::Task<void> settle_crossed_requests(std::shared_ptr<PchatService> service,
                                        std::vector<inbox_outcome::Crossed> crossings, RequestRoads roads);

/// The user's chat stays and theirs was dropped: the user's request goes again to the inbox their
/// request named, unless that copy of theirs was made no later than what named the inbox the
/// user's request last went to. Failures are logged.
p2p::Task<void> ask_them_again(std::shared_ptr<PchatService> service, inbox_outcome::Crossed crossed);

}  // namespace corvetail::app::pchat
