#pragma once
// Sending the request of a chat that still waits for its answer once more: the request it began
// with, made again from the chat (its id, key and pseudonym) and the `ReqInfo` kept at its first
// sending ("pchat:req:" + chat id), with a later creation time, sealed and delivered like the
// first, after which the `ReqInfo` is kept again with what changed. Three things send it again:
// the first message of the chat, which becomes its preview; a request of the same person that
// crossed it and gives way to it, whose reply inbox is where the person reads now; and a new
// chat link of the person, which is a new way in and a new inbox.
//
//   RequestChanges changes;
//   changes.inbox = their_inbox;
//   auto again = send_request_again(service, chat_id, std::move(changes));
//   tl::expected<RequestDelivery, std::string> sent = co_await std::move(again);
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "app/pchat/requests/request_send.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "core/records/pchat_records.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// An inbox a request is sealed and posted to.
struct RecipientInbox {
  Bytes addr;    ///< 24 bytes
  Bytes kem_pk;  ///< the X-Wing public key
  /// When the person made what named it, by their clock (`ReqInfo::recipient_inbox_at`).
  std::int64_t named_at = 0;
};

/// What the request carries that its first sending did not; what is left out is as it was.
struct RequestChanges {
  std::optional<core::Preview> preview;
  std::optional<RecipientInbox> inbox;
  /// A chat link of the person's through which it is asked this time.
  std::optional<std::array<std::uint8_t, 16>> link_token;
};

struct PreparedRequest {
  Bytes sealed;
  std::string inbox_text;  ///< the inbox address as the nodes name it
  std::string info_json;   ///< the `ReqInfo` to keep once it went out
};

/// The sealed request, or the sentence saying why not: "Este chat ya no está esperando
/// respuesta." (not the user's, or no longer waiting, or its key, id or way in unusable), "No se
/// encontró la solicitud de este chat." (no `ReqInfo`, unless both the inbox and the link are
/// new), "La vista previa no es válida.", or "No se pudo preparar la vista previa." ("... la
/// solicitud." without a preview) when it cannot be signed or sealed.
tl::expected<PreparedRequest, std::string> prepare_request_again(PchatService& service, const std::string& chat_id,
                                                                 RequestChanges changes);

/// Prepares, delivers (`deliver_request_item`) and keeps the new `ReqInfo`; the sentence of the
/// preparation when nothing went out.
p2p::Task<tl::expected<RequestDelivery, std::string>> send_request_again(std::shared_ptr<PchatService> service,
                                                                         std::string chat_id, RequestChanges changes);

}  // namespace corvetail::app::pchat
