/*
 * Finds out whether a group member can be contacted, by reading that member's possible slots from
 * the nodes that hold the inbox. The group key gives the slot addresses, each address is asked of
 * all probed nodes at once, and the answers of every slot feed one `SlotSearch`. Only after the
 * last slot is that state turned into a result, because both the best record and the not-found
 * verdict depend on all answers.
 */
#include "app/pchat/links/contact_slot_lookup.hpp"

#include <optional>

#include "app/pchat/delivery_record_check.hpp"
#include "app/pchat/nodes/inbox_probe.hpp"
#include "app/pchat/nodes/json_blob_field.hpp"
#include "app/pchat/nodes/node_calls.hpp"
#include "app/pchat/requests/inbox_item_apply.hpp"
#include "core/crypto/pchat_contact_slot.hpp"
#include "core/crypto/pchat_group_macs.hpp"
#include "core/node/store_request_form.hpp"

namespace corvetail::app::pchat {
namespace {

/// A higher epoch wins, then a later time; on a full tie the record found first stays.
bool newer_slot_record(const core::DeliveryRecordV1& candidate, const core::DeliveryRecordV1& best) {
  if (candidate.epoch != best.epoch) return candidate.epoch > best.epoch;
  return static_cast<std::int64_t>(candidate.ts) > static_cast<std::int64_t>(best.ts);
}

// The flags move one way only: `reached` can only become true, `all_not_found` only false, so the
// order of the answers does not matter to them.
struct SlotSearch {
  std::optional<core::DeliveryRecordV1> best;
  bool reached = false;
  bool all_not_found = true;
};

void weigh_slot_answers(SlotSearch& search, const NodeOutcomes& outcomes, const std::array<std::uint8_t, 32>& key,
                        const Bytes& member, const std::string& address, std::int64_t now) {
  for (const auto& [node, outcome] : outcomes) {
    if (!outcome) {
      search.all_not_found = false;
      continue;
    }
    if (outcome->outcome.is<NodeHttpOutcome::NotFound>()) {
      search.reached = true;
      continue;
    }
    // Any answer but not-found clears the flag, even one whose record is then refused: something
    // may be there, so the member cannot be said to refuse contact.
    search.all_not_found = false;
    if (!outcome->outcome.is<NodeHttpOutcome::Ok>()) continue;
    search.reached = true;
    auto sealed = json_blob_field(outcome->response.body);
    if (!sealed) continue;
    auto record = core::open_contact_slot(key, member, address, *sealed);
    // A record that does not open or is not recent is passed over, without hiding a good one from
    // another node.
    if (!record || !delivery_record_recent(now, record->ts)) continue;
    if (!search.best || newer_slot_record(*record, *search.best)) search.best = std::move(*record);
  }
}

// Every answer not-found gives `NotAccepting`; the same with a single failed call gives
// `NoContact`; no usable answer at all gives `NoNodes`.
ContactLookup lookup_outcome(SlotSearch search) {
  if (search.best) return contact_lookup::Found{std::move(*search.best)};
  if (search.reached && search.all_not_found) return contact_lookup::NotAccepting{};
  if (search.reached) return contact_lookup::NoContact{};
  return contact_lookup::NoNodes{};
}

}  // namespace

// The parameters are taken by value because the coroutine still uses them after it has been
// suspended.
p2p::Task<ContactLookup> lookup_contact_slot(std::shared_ptr<PchatService> service, std::string group_id,
                                             Bytes member_peer) {
  const auto key = via_group_key(*service->env().host_store(), group_id);
  if (!key) co_return contact_lookup::NoContact{};
  auto probing = probe_inbox_nodes(service);
  const auto nodes = co_await std::move(probing);
  if (nodes.empty()) co_return contact_lookup::NoNodes{};
  // Read once after the probe, so records from all slots are judged against the same time.
  const std::int64_t now = service->env().host_now();
  SlotSearch search;
  // No early stop on a hit: a later slot may hold a record with a higher epoch.
  for (std::uint8_t slot = 0; slot < core::kContactSlotCount; ++slot) {
    const std::string address = core::contact_slot_address(*key, member_peer, slot);
    // A read needs no owner; a key of its own keeps the nodes from learning who asks.
    NodeOpSpec read{core::store_wire::store_path_contact(address), {}, false, NodeMethod::Get};
    auto calling = call_nodes_concurrently(service, nodes, std::move(read), p2p::Keypair::generate_ed25519());
    const auto outcomes = co_await std::move(calling);
    weigh_slot_answers(search, outcomes, *key, member_peer, address, now);
  }
  co_return lookup_outcome(std::move(search));
}

}  // namespace corvetail::app::pchat
