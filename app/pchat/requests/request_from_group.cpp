/*
 * Takes a request to a group member through a row of steps, each of which can end it: the member's
 * peer id, the own inbox, what already exists between the two, the group's key, the inbox nodes,
 * the contact slot and finally the sending. Ends with a known reason come back as an `Unavailable`
 * outcome, while an error sentence comes from the resolving or the sending step.
 */
#include "app/pchat/requests/request_from_group.hpp"

#include <algorithm>

#include "app/pchat/chat_link_preview.hpp"
#include "app/pchat/nodes/inbox_probe.hpp"
#include "app/pchat/requests/contact_lookup.hpp"
#include "app/pchat/requests/inbox_item_apply.hpp"
#include "app/pchat/requests/inbox_poll.hpp"
#include "app/pchat/requests/request_send.hpp"
#include "app/pchat/requests/resolve_request.hpp"
#include "app/pchat/requests/resolve_roads.hpp"
#include "core/records/pchat_peer_id.hpp"
#include "core/store/groups.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::pchat {
namespace {

using Asked = tl::expected<RequestOutcome, std::string>;

RequestOutcome unavailable(RequestReason reason) { return RequestOutcome{"", RequestStatus::Unavailable, reason}; }

/// The member's peer bytes, when the text names an Ed25519 identity.
std::optional<Bytes> member_peer_bytes(std::string_view text) {
  auto peer = p2p::PeerId::from_str(trim_white_space(text));
  if (!peer) return std::nullopt;
  Bytes bytes = peer->to_bytes();
  // A text can parse as a peer id and still yield no public key; such a member is treated as
  // having no contact.
  if (!core::record_peer_public_key(bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::array<std::uint8_t, 16>> group_id_bytes(std::string_view group_id) {
  auto bytes = hex_decode(group_id);
  // The copy below writes into a fixed array of 16 bytes, so an id of any length but 32 hex digits
  // has to stop here.
  if (!bytes || bytes->size() != 16) return std::nullopt;
  std::array<std::uint8_t, 16> id{};
  std::ranges::copy(*bytes, id.begin());
  return id;
}

// A group that is missing or cannot be read gives an empty name; the request goes on without it.
std::string stored_group_name(core::SqliteStore& store, std::string_view group_id) {
  auto group = core::get_group(store, group_id);
  return group && *group ? (*group)->name : std::string();
}

// An empty result has to mean `Found`: the caller then takes that alternative out with `std::get`,
// which throws on another one.
std::optional<RequestReason> lookup_refusal(const ContactLookup& lookup) {
  if (std::holds_alternative<contact_lookup::NotAccepting>(lookup)) return RequestReason::NotAccepting;
  if (std::holds_alternative<contact_lookup::NoContact>(lookup)) return RequestReason::NoContact;
  if (std::holds_alternative<contact_lookup::NoNodes>(lookup)) return RequestReason::NoInboxNodes;
  return std::nullopt;
}

}  // namespace

p2p::Task<Asked> request_from_group(std::shared_ptr<PchatService> service, std::string group_id, std::string peer_text) {
  const auto peer = member_peer_bytes(peer_text);
  if (!peer) co_return unavailable(RequestReason::NoContact);
  // Awaited before the resolving step, so that a request this read files is already in the store
  // when that step looks.
  auto reading = pre_read_inbox(service);
  co_await std::move(reading);

  auto resolving = resolve_chat_request(service, *peer, live_request_roads(service));
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return tl::unexpected(std::move(resolved.error()));
  // An inner value is already the final answer; only its absence lets the asking go on.
  if (*resolved) co_return std::move(**resolved);

  core::SqliteStore& store = *service->env().host_store();
  auto key = via_group_key(store, group_id);
  const auto id_bytes = group_id_bytes(group_id);
  // Without the group's key and a 16-byte id no `ViaGroup` can be made, and the answer is the same
  // as for a member without contact.
  if (!key || !id_bytes) co_return unavailable(RequestReason::NoContact);
  auto probing = probe_inbox_nodes(service);
  // With no inbox node the request could not be posted, so the slot lookup is not even begun.
  if ((co_await std::move(probing)).empty()) co_return unavailable(RequestReason::NoInboxNodes);

  auto looking = lookup_contact_slot(service, group_id, *peer);
  auto lookup = co_await std::move(looking);
  if (auto refusal = lookup_refusal(lookup)) co_return unavailable(*refusal);

  ViaGroup via{group_id, *id_bytes, stored_group_name(store, group_id), *key};
  // `via` holds its own copy by now. Clearing the key before that line would put zeros into the
  // request.
  std::ranges::fill(*key, 0);
  std::string name = group_member_name(store, group_id, trim_white_space(peer_text));
  auto sending = send_chat_request(service, *peer, std::move(name), std::move(via),
                                   std::get<contact_lookup::Found>(std::move(lookup)).record);
  co_return co_await std::move(sending);
}

}  // namespace corvetail::app::pchat
