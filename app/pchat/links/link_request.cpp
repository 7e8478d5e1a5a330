#include "app/pchat/links/link_request.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <optional>

#include "app/pchat/delivery_record_check.hpp"
#include "app/pchat/nodes/inbox_probe.hpp"
#include "app/pchat/nodes/json_blob_field.hpp"
#include "app/pchat/nodes/node_calls.hpp"
#include "app/pchat/requests/request_again.hpp"
#include "app/pchat/requests/request_send.hpp"
#include "app/pchat/requests/resolve_request.hpp"
#include "app/pchat/requests/waiting_chat_withdrawal.hpp"
#include "app/program/log_text.hpp"
#include "core/crypto/pchat_delivery_seal.hpp"
#include "core/crypto/pchat_link.hpp"
#include "core/identity/display_name.hpp"
#include "core/identity/json_peer_id.hpp"
#include "core/node/store_request_form.hpp"
#include "p2p/util/base64url.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kLinkInvalid = "Este enlace no es válido.";
constexpr std::string_view kLinkExpired = "Este enlace ha caducado. Pídele uno nuevo.";

using namespace std::chrono_literals;

// A node too busy to hand out the record (it throttles the inbox's address, or is full) is
// asked again after these waits, 60 s in all: someone flooding the owner's inbox must not make
// the asker give up at the first answer. A node that names a longer wait is given it, within
// the same 60 s; past them the answer is the one of a read that reached no node.
constexpr std::array<p2p::Duration, 5> kBusyWaits{2s, 4s, 8s, 16s, 30s};
constexpr p2p::Duration kBusyBudget = 60s;

RequestOutcome link_unavailable(RequestReason reason) { return RequestOutcome{"", RequestStatus::Unavailable, reason}; }

/// The record behind one node's answer when it belongs to the link.
std::optional<core::DeliveryRecordV1> record_fitting_link(const NodeAnswer& answer, const core::LinkV1& link,
                                                          std::string_view addr_text, std::int64_t now) {
  auto sealed = json_blob_field(answer.response.body);
  if (!sealed) return std::nullopt;
  auto record = core::open_delivery_record(*sealed, link.inbox_addr, link.kem_hash);
  if (!record) return std::nullopt;
  if (!validate_delivery_record(*record, link.peer, ByteView(link.kem_hash))) return std::nullopt;
  if (!delivery_record_recent(now, record->ts)) return std::nullopt;
  if (record->inbox_addr.size() != 24 || base64url_encode(record->inbox_addr) != addr_text) return std::nullopt;
  return std::move(*record);
}

struct LinkDeliverySearch {
  std::optional<core::DeliveryRecordV1> record;
  /// Some node answered, with a record or with its absence.
  bool reached = false;
  /// Some node answered that it is too busy now; the longest wait one of them named.
  bool busy = false;
  p2p::Duration asked_wait{};
};

/// The first answer, in node order, whose record fits; later answers are not looked at.
LinkDeliverySearch first_fitting_record(const NodeOutcomes& outcomes, const core::LinkV1& link,
                                        std::string_view addr_text, std::int64_t now) {
  LinkDeliverySearch search;
  for (const auto& [node, outcome] : outcomes) {
    if (!outcome) continue;
    if (outcome->outcome.is<NodeHttpOutcome::NotFound>()) search.reached = true;
    if (const auto* throttled = std::get_if<NodeHttpOutcome::RateLimited>(&outcome->outcome.value)) {
      search.busy = true;
      search.asked_wait = std::max<p2p::Duration>(search.asked_wait, std::chrono::seconds(throttled->retry_after_secs));
    }
    if (outcome->outcome.is<NodeHttpOutcome::InsufficientStorage>()) search.busy = true;
    if (!outcome->outcome.is<NodeHttpOutcome::Ok>()) continue;
    search.reached = true;
    if ((search.record = record_fitting_link(*outcome, link, addr_text, now))) break;
  }
  return search;
}

/// Reads the owner's record on the nodes, again while they are too busy and the budget lasts;
/// before each wait the interface hears that the asking goes on, and in how long.
p2p::Task<LinkDeliverySearch> read_owner_record(std::shared_ptr<PchatService> service, std::vector<std::string> nodes,
                                                const core::LinkV1& link, std::string addr_text) {
  const std::string path = core::store_wire::store_path_inbox_delivery(addr_text);
  p2p::Duration waited{};
  for (std::size_t attempt = 0;; ++attempt) {
    // The record is read unsigned, the only form nodes take for it; nor do they learn who asks.
    auto calling = read_nodes_unsigned(service, nodes, path);
    const auto outcomes = co_await std::move(calling);
    auto search = first_fitting_record(outcomes, link, addr_text, service->env().host_now());
    if (search.record || !search.busy || attempt == kBusyWaits.size()) co_return search;
    const p2p::Duration wait = std::min(std::max(kBusyWaits[attempt], search.asked_wait), kBusyBudget - waited);
    if (wait <= p2p::Duration::zero()) co_return search;
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    spdlog::info("[PCHAT] los nodos del buzón del enlace están saturados: se vuelve a pedir en {} s", seconds);
    service->env().host_notify_ui(pchat_ui::AskRetrying{core::peer_id_text_or_empty(link.peer),
                                                        static_cast<std::uint64_t>(seconds)});
    auto pause = service->transport().timers->sleep(wait);
    co_await std::move(pause);
    waited += wait;
  }
}

/// The link's inbox as the nodes name it, or none when the link lacks a part of its inbox.
std::optional<std::string> link_inbox_text(const core::LinkV1& link) {
  if (link.inbox_addr.size() != 24 || link.kem_hash.size() != 32 || link.token.size() != 16) return std::nullopt;
  return base64url_encode(link.inbox_addr);
}

/// The waiting chat's request once more, through this link and to the inbox it names: the first
/// may never have reached the person (a link revoked or used up, an inbox renewed since).
p2p::Task<tl::expected<RequestOutcome, std::string>> ask_again_through(std::shared_ptr<PchatService> service,
                                                                       std::string chat_id, const core::LinkV1& link,
                                                                       core::DeliveryRecordV1 record) {
  RequestChanges changes;
  changes.inbox = RecipientInbox{std::move(record.inbox_addr), std::move(record.kem_pk), record_time(record.ts)};
  changes.link_token.emplace();
  std::copy(link.token.begin(), link.token.end(), changes.link_token->begin());
  auto sending = send_request_again(service, chat_id, std::move(changes));
  auto sent = co_await std::move(sending);
  if (!sent) co_return tl::unexpected(std::move(sent.error()));
  spdlog::info("[PCHAT] solicitud del chat {} pedida otra vez con un enlace nuevo: entregada en {} de {} nodos",
               short_id(chat_id), sent->took, sent->nodes);
  co_return RequestOutcome{std::move(chat_id), RequestStatus::Sent, RequestReason::None};
}

}  // namespace

p2p::Task<tl::expected<RequestOutcome, std::string>> request_chat_from_link(std::shared_ptr<PchatService> service,
                                                                             std::string url, LinkRequestRoads roads) {
  auto link = core::parse_link_v1(url);
  if (!link) co_return tl::unexpected(std::string(kLinkInvalid));
  const std::int64_t asked_at = service->env().host_now();
  if (link->expires_at != 0 && asked_at >= 0 && static_cast<std::uint64_t>(asked_at) >= link->expires_at) {
    co_return tl::unexpected(std::string(kLinkExpired));
  }
  const auto addr_text = link_inbox_text(*link);
  if (!addr_text) co_return tl::unexpected(std::string(kLinkInvalid));

  auto reading = roads.pre_read();
  co_await std::move(reading);
  auto settling = resolve_chat_request(service, link->peer, roads.resolve);
  auto settled = co_await std::move(settling);
  if (!settled) co_return tl::unexpected(std::move(settled.error()));
  // A chat that waits for the person's answer gives way to the link: it is asked again through it.
  std::optional<std::string> waiting;
  if (*settled) {
    const RequestOutcome& known = **settled;
    if (known.status != RequestStatus::Existing || !waits_for_answer(*service->env().host_store(), known.chat_id)) {
      co_return std::move(**settled);
    }
    waiting = known.chat_id;
  }

  // The node table answers the second probe without traffic; it is kept so that a node lost
  // in between is not asked.
  auto probing = probe_inbox_nodes(service);
  if ((co_await std::move(probing)).empty()) co_return link_unavailable(RequestReason::NoInboxNodes);
  auto probing_again = probe_inbox_nodes(service);
  auto nodes = co_await std::move(probing_again);
  if (nodes.empty()) co_return link_unavailable(RequestReason::NoInboxNodes);

  auto reading_record = read_owner_record(service, std::move(nodes), *link, *addr_text);
  auto search = co_await std::move(reading_record);
  if (!search.record) {
    co_return link_unavailable(search.reached ? RequestReason::NoContact : RequestReason::NoInboxNodes);
  }
  if (waiting) {
    auto again = ask_again_through(service, std::move(*waiting), *link, std::move(*search.record));
    co_return co_await std::move(again);
  }
  ViaLink via;
  std::copy(link->token.begin(), link->token.end(), via.token.begin());
  auto sending = send_chat_request(service, link->peer, core::clean_display_name(link->name), via, std::move(*search.record));
  co_return co_await std::move(sending);
}

}  // namespace corvetail::app::pchat
