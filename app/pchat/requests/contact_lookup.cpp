/*
 * Reads a member's contact slots one after another and folds every node's answer into one running
 * search. The group key derives each slot's address and opens what is found there. The verdict is
 * drawn only after the last slot, because a later slot may hold a fresher record.
 */
#include "app/pchat/requests/contact_lookup.hpp"


#include <algorithm>
#include <limits>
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

using GroupKey = std::array<std::uint8_t, 32>;

/// What the answers of every slot so far say.
struct SlotSearch {
  std::optional<core::DeliveryRecordV1> best;
  bool reached = false;
  bool all_not_found = true;
};

// Epoch outranks time: epoch 7 at time 100 beats epoch 6 at time 900. Both comparisons are strict,
// so a full tie keeps the record already held.
bool fresher(const core::DeliveryRecordV1& candidate, const core::DeliveryRecordV1& best) {
  if (candidate.epoch != best.epoch) return candidate.epoch > best.epoch;
  return static_cast<std::int64_t>(candidate.ts) > static_cast<std::int64_t>(best.ts);
}

void take_answers(SlotSearch& search, const NodeOutcomes& outcomes, const GroupKey& key,
                  ByteView member, const std::string& address, std::int64_t now) {
  for (const auto& [node, outcome] : outcomes) {
    if (!outcome) {
      search.all_not_found = false;
      continue;
    }
    // A "not_found" is a real answer, so it counts as reached without clearing all_not_found.
    if (outcome->outcome.is<NodeHttpOutcome::NotFound>()) {
      search.reached = true;
      continue;
    }
    search.all_not_found = false;
    if (!outcome->outcome.is<NodeHttpOutcome::Ok>()) continue;
    // Set before the blob is examined: an answer with an unreadable or outdated record still rules
    // out NoNodes and NotAccepting.
    search.reached = true;
    const auto blob = json_blob_field(outcome->response.body);
    if (!blob) continue;
    auto record = core::open_contact_slot(key, member, address, *blob);
    if (!record || !delivery_record_recent(now, record->ts)) continue;
    if (!search.best || fresher(*record, *search.best)) search.best = std::move(*record);
  }
}

}  // namespace

p2p::Task<ContactLookup> lookup_contact_slot(std::shared_ptr<PchatService> service, std::string group_id,
                                             Bytes member_peer) {
  auto key = via_group_key(*service->env().host_store(), group_id);
  if (!key) co_return contact_lookup::NoContact{};
  auto probing = probe_inbox_nodes(service);
  const auto nodes = co_await std::move(probing);
  if (nodes.empty()) co_return contact_lookup::NoNodes{};
  // One reading of the clock serves all slots, so every record's age is judged against the same
  // moment.
  const std::int64_t now = service->env().host_now();
  SlotSearch search;
  for (std::uint8_t slot = 0; slot < core::kContactSlotCount; ++slot) {
    const std::string address = core::contact_slot_address(*key, member_peer, slot);
    auto reading = read_nodes_unsigned(service, nodes, core::store_wire::store_path_contact(address));
    const auto outcomes = co_await std::move(reading);
    take_answers(search, outcomes, *key, member_peer, address, now);
  }
  std::ranges::fill(*key, 0);
  if (search.best) co_return contact_lookup::Found{std::move(*search.best)};
  // One failed call is enough to lose this verdict: with five nodes and four slots, nineteen
  // "not_found" and one failure give NoContact.
  if (search.reached && search.all_not_found) co_return contact_lookup::NotAccepting{};
  if (search.reached) co_return contact_lookup::NoContact{};
  co_return contact_lookup::NoNodes{};
}

}  // namespace corvetail::app::pchat
