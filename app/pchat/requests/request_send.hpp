#pragma once
// Sending a chat request: the new chat is made on this side (waiting for the answer), a signed
// `ChatRequestV1` is sealed for the recipient's inbox, what a later preview needs is kept under
// "pchat:req:" + chat id, and a first delivery is tried on the inbox nodes, eight at a time. A
// request fewer than two nodes took (fewer than all, where there is only one) waits in
// `pchat_outbox` for the outbox loop.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <tl/expected.hpp>
#include <variant>

#include "app/pchat/requests/request_outcome.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "core/crypto/inbox_item.hpp"
#include "core/records/pchat_records.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// The inbox item kind of a request, and what one that could not be built or sealed answers,
/// first sent or sent again.
inline constexpr auto kRequestItemKind = static_cast<std::uint8_t>(core::InboxItemKind::Request);
inline constexpr std::string_view kRequestNotPrepared = "No se pudo preparar la solicitud.";

/// Asked through a group both belong to.
struct ViaGroup {
  std::string group_id;
  std::array<std::uint8_t, 16> group_id_bytes{};
  std::string group_name;
  std::array<std::uint8_t, 32> group_key{};
};
/// Asked through one of the recipient's chat links.
struct ViaLink {
  std::array<std::uint8_t, 16> token{};
};
using RequestVia = std::variant<ViaGroup, ViaLink>;

/// Gives (chat id, sent) once the chat exists here, or (empty, unavailable, no contact) for a
/// delivery record without a usable inbox address; a sentence for the user when the request
/// could not be made.
p2p::Task<tl::expected<RequestOutcome, std::string>> send_chat_request(std::shared_ptr<PchatService> service,
                                                                        Bytes recipient_peer, std::string recipient_name,
                                                                        RequestVia via,
                                                                        core::DeliveryRecordV1 recipient_delivery);

/// The own inbox the answer to a request goes to (address, X-Wing public key); both empty when
/// the epoch's address does not decode to its 24 bytes.
std::pair<Bytes, Bytes> own_reply_inbox(PchatService& service);

struct RequestDelivery {
  std::size_t took = 0;   // nodes that accepted the item
  std::size_t nodes = 0;  // inbox nodes found
};

/// Posts a sealed request item to "/inbox/" + `inbox_text` on every inbox node, eight at a
/// time, and queues it in `pchat_outbox` when no node was found or fewer than min(2, n) took it.
p2p::Task<RequestDelivery> deliver_request_item(std::shared_ptr<PchatService> service, std::string inbox_text,
                                                Bytes sealed);

/// The text kept under "pchat:req:" + chat id: its keys in their fixed order, bytes as hex, and
/// last when the person made what named their inbox (`ReqInfo::recipient_inbox_at`); none
/// (warned) when a text in it is no valid UTF-8.
std::optional<std::string> request_info_json(const core::ChatRequestV1& request, ByteView inbox_addr, ByteView kem_pk,
                                             std::string_view via_group_id, std::int64_t recipient_inbox_at);

/// A time of the person's records (unsigned seconds) as `ReqInfo` keeps it.
std::int64_t record_time(std::uint64_t seconds);

}  // namespace corvetail::app::pchat
