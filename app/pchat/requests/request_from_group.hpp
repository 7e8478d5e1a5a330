#pragma once
// Asking a member of a shared group for a private chat. The member cannot be written to
// directly: the own inbox is read first (the member may have asked already), the target is
// settled (self, blocked, an existing chat, the member's own pending request accepted), then
// the member's delivery record is found in their contact slots of the group, and the request
// goes to the inbox that record names.
//
//   auto asking = request_from_group(service, group_id, peer_text);
//   auto outcome = co_await std::move(asking);   // RequestOutcome, or a sentence
#include <memory>
#include <string>
#include <tl/expected.hpp>

#include "app/pchat/requests/request_outcome.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// `peer_text`: the member's peer id in base58, blanks around it ignored.
p2p::Task<tl::expected<RequestOutcome, std::string>> request_from_group(std::shared_ptr<PchatService> service,
                                                                         std::string group_id, std::string peer_text);

}  // namespace corvetail::app::pchat
