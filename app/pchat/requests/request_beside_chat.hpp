#pragma once
// A received request from a person the user already has a chat with here: one chat with one
// person is kept, so such a request opens no chat of its own. The chat that stays beside it is
// an active chat with the person, else a chat of the user's with them still waiting for its
// answer whose id is the smaller: of two chats that crossed, the smaller id stays on both sides
// (a waiting chat with the larger id gives way to the request instead, as it opens). Such a pair
// arises when the chat reached this device from the account's other device after the request
// was filed here. Accepting the request then settles it against that chat, as the inbox poll
// settles a request arriving beside it: the request goes with its reply inbox and its copies on
// the nodes; beside a waiting chat the user's request goes again to the inbox theirs named, where
// their program accepts it by the same rule, and beside an active chat nothing is sent, as
// nothing is for a request that arrives beside one.
//
//   auto staying = chat_staying_beside(store, request);
//   if (staying && *staying) co_await settle_beside(service, request, **staying, roads);
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "app/pchat/requests/resolve_roads.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "core/store/pchat_rows.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// The chat that stays beside `request` (another chat with its person, active, or waiting for
/// the user's request with a smaller id); none when the request's own chat is the one to open.
Result<std::optional<core::DirectChatRow>> chat_staying_beside(core::SqliteStore& store,
                                                               const core::ChatRequestRow& request);

/// Deletes the request and its reply inbox, asks the person again for `staying` when it still
/// waits (`ask_them_again`) while the request's copies are deleted on the nodes (for at most
/// 5 s), and tells the interface "requests". The store's message when the request could not be
/// deleted; it then stays on the list and nothing else is done.
p2p::Task<tl::expected<void, std::string>> settle_beside(std::shared_ptr<PchatService> service,
                                                         core::ChatRequestRow request, core::DirectChatRow staying,
                                                         RequestRoads roads);

}  // namespace corvetail::app::pchat
