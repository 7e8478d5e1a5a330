#pragma once
// The accept notice: the signed `ChatAcceptV1` that tells the requester the chat is open and
// which pseudonym the accepter speaks under, sealed for the reply inbox the request named
// ("pchat:reply:" + chat id) and delivered through the private-chat outbox. The reply target is
// gone once the notice was handled, whatever happened, so a notice is built at most once.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/pchat/requests/resolve_roads.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "core/store/pchat_rows.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

struct ReplyTarget {
  Bytes inbox_addr;  // 24 bytes
  Bytes kem_pk;      // 1216 bytes
  bool operator==(const ReplyTarget&) const = default;
};

/// "pchat:reply:" + chat id read as hex address ":" hex key of exactly 24 and 1216 bytes; none
/// for anything else.
std::optional<ReplyTarget> load_reply_target(PchatService& service, std::string_view chat_id);

/// The reply inbox address in its 32-character text and the sealed notice; none (logged when
/// signing or sealing failed) when the address is not 24 bytes or the chat id not 16 hex bytes.
std::optional<std::pair<std::string, Bytes>> build_accept_notice(PchatService& service, std::string_view chat_id,
                                                                  const core::DirectChatRow& chat,
                                                                  const ReplyTarget& target);

/// Queues the notice in `pchat_outbox`, deletes the reply target and runs one outbox pass for at
/// most 3 s; a notice still queued then waits for the outbox loop.
p2p::Task<void> send_accept_notice(std::shared_ptr<PchatService> service, std::string chat_id,
                                   core::DirectChatRow chat, std::optional<ReplyTarget> target,
                                   std::function<p2p::BoxFuture<void>()> outbox_pass);

}  // namespace corvetail::app::pchat
