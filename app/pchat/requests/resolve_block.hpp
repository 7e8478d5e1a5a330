#pragma once
// Moving received chat requests on without accepting them: blocking their sender (with the
// sender's pending requests and chats) and closing a request another device of the account
// accepted. A resolved request keeps its row, so later copies of it are known as resolved, but
// loses its chat key, its preview and its reply target.
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "app/pchat/service/pchat_service.hpp"

namespace corvetail::app::pchat {

/// The user's sentence for a store failure, after the warning "[PCHAT] fallo del almacén: …".
std::string request_store_error(const Error& error);

/// Deletes "pchat:reply:" + chat id; a store failure is only logged.
void delete_reply_target(PchatService& service, std::string_view chat_id);

/// What a block leaves to do beyond the store.
struct PersonBlocked {
  /// The `node_items` texts of the requests it blocked, for their deletion on the nodes.
  std::vector<std::string> node_items;
  /// The chats it blocked, whose sends still waiting to go live must be dropped.
  std::vector<std::string> chat_ids;
};

/// Blocks the person (name cleaned to 64 characters), moves every chat with them that is not
/// blocked to state 3 and their pending requests to status 2, scrubbed, without reply target.
/// Events: "blocked"; "chats" when a chat changed or `chats_changed`; "requests" when a request
/// was blocked. A store failure ends it (what was done stays, no event) with the sentence.
tl::expected<PersonBlocked, std::string> block_chat_request(PchatService& service, ByteView peer, std::string_view name,
                                                            bool chats_changed, std::int64_t now);

/// Another device accepted the chat: its pending request here becomes accepted and scrubbed, its
/// reply target goes, and the interface hears "requests". Anything else changes nothing.
void settle_requests_accepted_elsewhere(PchatService& service, std::string_view chat_id);

}  // namespace corvetail::app::pchat
