#pragma once
// The preview of a pending chat request: when the requester's first message in a chat that
// still waits for its answer yields one (a text, or a picture's small thumbnail), the request
// is sent once more carrying it, so that the other user sees it among the requests before
// accepting. The setting "pchat:preview:" + chat id marks a re-send started: the re-send's task
// writes it when it runs, so a task dropped before it started spends nothing. The mark survives
// restarts, so each pending chat sends at most one preview, and a re-send that fails before its
// delivery removes it again for a later message to try.
//
//   (void)offer_first_message_preview(service, message, spawn);   // after the message is sent
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "app/pchat/service/pchat_service.hpp"
#include "core/records/chat_message.hpp"
#include "core/records/pchat_records.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// What the first request kept for its re-send ("pchat:req:" + chat id).
struct ReqInfo {
  std::string recipient_inbox_addr;  // hex of 24 bytes
  std::string recipient_kem_pk;      // hex
  std::uint32_t via = 0;
  std::string via_group_id;
  std::string via_proof;  // hex
  std::string via_group_name;
  std::int64_t created_at = 0;
  /// When the person made what named the recipient inbox, by their clock: their delivery
  /// record's time, or the creation time of their request whose reply inbox it is; 0 unknown.
  std::int64_t recipient_inbox_at = 0;
  bool operator==(const ReqInfo&) const = default;
};

/// The seven keys as an object (other keys ignored, none missing or repeated; an eighth,
/// "recipient_inbox_at", read when there) or as an array in their order, followed by white space
/// only.
tl::expected<ReqInfo, std::string> read_req_info(std::string_view text);

/// The preview a message gives: its first 280 characters, with the thumbnail of a picture
/// brought under 6,144 bytes; none for a video or file, or for a blank text without picture.
/// Blocking (a large thumbnail is made again).
std::optional<core::Preview> message_preview(const core::ChatMessage& message);

/// True when `message` (sent by this user in a chat of theirs still waiting for its answer) became
/// its request's preview: the re-send was spawned, and no other message of the chat is taken
/// while it waits to start or once its mark is written.
bool offer_first_message_preview(const std::shared_ptr<PchatService>& service, const core::ChatMessage& message,
                                 const std::function<void(p2p::BoxFuture<void>)>& spawn);

/// The re-send itself: the request made again from the chat and its `ReqInfo` with a later
/// creation time and the preview, sealed for the same inbox and delivered like the first.
p2p::Task<void> send_request_preview(std::shared_ptr<PchatService> service, std::string chat_id, core::Preview preview);

}  // namespace corvetail::app::pchat
