/*
 * A pass is one SlotPass object handed by reference from step to step, holding the probed nodes,
 * the keys, the groups, the slot list and the report. Publishing comes first and retiring second,
 * so slot numbers moved while publishing are settled when the addresses to delete are worked out.
 * Both halves draw on one budget and one operation counter. The slot list, keyed by address, links
 * one pass to the next: it tells which nodes took a slot and which addresses are still to be
 * deleted.
 */
#include "app/pchat/links/contact_slot_pass.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>
#include <set>

#include "app/pchat/links/chat_settings.hpp"
#include "app/pchat/links/contact_slot_list.hpp"
#include "app/pchat/nodes/delivery_publication.hpp"
#include "app/pchat/nodes/inbox_probe.hpp"
#include "app/pchat/nodes/node_calls.hpp"
#include "core/crypto/group_key_text.hpp"
#include "core/crypto/pchat_contact_slot.hpp"
#include "core/crypto/pchat_group_macs.hpp"
#include "core/node/store_request_form.hpp"
#include "core/store/groups.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::uint64_t kSlotSaveEvery = 20;
constexpr std::uint32_t kSlotPartialDeletionsMax = 5;
// Slot numbers start at 0, so four slots end at number 3.
constexpr std::uint8_t kLastSlotNumber = core::kContactSlotCount - 1;

struct SlotGroup {
  std::string id;
  core::GroupKeyBytes key;
};

/// What one pass carries from step to step.
struct SlotPass {
  std::shared_ptr<PchatService> service;
  std::vector<std::string> probed;
  std::shared_ptr<const InboxKeys> keys;
  Bytes own_peer;
  std::vector<SlotGroup> groups;
  SlotList list;
  // Unsigned and lowered without a check, so every loop must test it for 0 before an operation or
  // it would wrap around.
  std::uint32_t budget = kSlotPassBudget;
  std::uint64_t operations = 0;
  std::set<std::string> failed_nodes;
  SlotPassReport report;

  std::string address_of(const SlotGroup& group) {
    return core::contact_slot_address(group.key, own_peer, slot_number_of(*service, group.id));
  }
  /// Counts one node operation, saving the list at every 20th.
  void count_operation() {
    --budget;
    if (++operations % kSlotSaveEvery == 0) save_slot_list(*service, list);
  }
};

/// The groups whose key decodes, in store order; none on a store error (warned).
std::optional<std::vector<SlotGroup>> slot_groups(PchatService& service) {
  auto keyed = core::list_keyed_groups(*service.env().host_store());
  if (!keyed) {
    spdlog::warn("[PCHAT] no se pudieron leer los grupos para las ranuras: {}", keyed.error().message);
    // Kept apart from an empty list: with no groups every listed slot would count as unwanted, and
    // a store error would delete them all.
    return std::nullopt;
  }
  std::vector<SlotGroup> groups;
  for (const auto& group : *keyed) {
    // A group skipped here also has no address in current_slot_addresses, so it protects no listed
    // slot from deletion.
    if (auto key = core::parse_group_key(group.key_hex)) groups.push_back({group.group.id, *key});
  }
  return groups;
}

/// Held by every probed node, current, of this epoch: nothing to send.
bool slot_held_everywhere(const SlotPass& pass, const SlotGroup& group, const std::string& address, std::int64_t now) {
  const auto found = pass.list.find(address);
  if (found == pass.list.end() || !slot_entry_current(found->second, pass.keys->epoch, group.id, now)) return false;
  // The entry holds short hashes, so each probed node is hashed before the comparison. With nodes
  // A and B probed and only A's hash in the entry, the group is wanted again for B's sake.
  return std::ranges::all_of(pass.probed, [&](const std::string& node) {
    return std::ranges::find(found->second.n, node_short_hash(node)) != found->second.n.end();
  });
}

std::vector<SlotGroup> groups_to_publish(SlotPass& pass) {
  // One time serves the whole selection; publish_slots judges each group again with its own time,
  // since its pauses may let an entry grow too old.
  const auto now = pass.service->env().host_now();
  std::vector<SlotGroup> wanted;
  for (const auto& group : pass.groups) {
    if (!slot_held_everywhere(pass, group, pass.address_of(group), now)) wanted.push_back(group);
  }
  return wanted;
}

// A refresh replaces the whole entry, so nodes holding only the older record count as missing
// again. Otherwise new hashes are added and the entry keeps its first time: written on day 0 to A
// and on day 5 to B, it still ages from day 0, when the oldest copy was sent.
void note_accepting_nodes(SlotPass& pass, const std::string& address, const SlotGroup& group, bool refresh,
                          std::int64_t now, const std::vector<std::string>& hashes) {
  auto found = pass.list.find(address);
  if (refresh || found == pass.list.end()) {
    pass.list[address] = SlotEntry{pass.keys->epoch, now, group.id, 0, hashes};
    return;
  }
  for (const auto& hash : hashes) {
    if (std::ranges::find(found->second.n, hash) == found->second.n.end()) found->second.n.push_back(hash);
  }
}

bool any_owned_by_another_key(const NodeOutcomes& outcomes) {
  return std::ranges::any_of(outcomes, [](const auto& result) {
    // An empty outcome says nothing about the owner, and a single Forbidden among the others is
    // enough.
    return result.second.has_value() && result.second->outcome.template is<NodeHttpOutcome::Forbidden>();
  });
}

std::vector<std::string> nodes_not_accepting(const std::vector<std::string>& targets, const NodeOutcomes& outcomes) {
  const auto took = accepting_nodes(outcomes);
  std::vector<std::string> rest;
  for (const auto& node : targets) {
    if (std::ranges::find(took, node) == took.end()) rest.push_back(node);
  }
  return rest;
}

std::string group_tag(const SlotGroup& group) { return group.id.substr(0, 8); }

enum class SlotOutcome { Published, Failed, Occupied };

/// Writes the group's slot to `targets`, moving to the next slot number while a node says the
/// address belongs to another key; the nodes that did not take it go to `failed`.
p2p::Task<SlotOutcome> write_group_slot(SlotPass& pass, const SlotGroup& group, const core::DeliveryRecordV1& record,
                                        const std::vector<std::string>& targets, bool refresh, std::int64_t now,
                                        std::vector<std::string>& failed) {
  auto slot = slot_number_of(*pass.service, group.id);
  for (;;) {
    const auto address = core::contact_slot_address(group.key, pass.own_peer, slot);
    // The address goes into the seal, so each slot number needs the record sealed anew.
    auto sealed = core::seal_contact_slot(group.key, pass.own_peer, address, record);
    if (!sealed) co_return SlotOutcome::Failed;
    NodeOpSpec spec{core::store_wire::store_path_contact(address), std::move(*sealed), true, NodeMethod::Put};
    auto calling = call_nodes_concurrently(pass.service, targets, std::move(spec), pass.service->contact_owner_key(address));
    const auto outcomes = co_await std::move(calling);
    const auto hashes = short_node_hashes(outcomes);
    // Noted before the owner check: nodes that took the slot at an address about to be left behind
    // must be in the list, or retire_slots would never find that slot to delete it.
    if (!hashes.empty()) note_accepting_nodes(pass, address, group, refresh, now, hashes);
    if (any_owned_by_another_key(outcomes)) {
      spdlog::info("[PCHAT] la ranura {} del grupo {} está ocupada por otro dueño en algún nodo", slot, group_tag(group));
      if (slot < kLastSlotNumber) {
        // Stored before the next try, because address_of reads the number on each call. Once a
        // group has moved from 0 to 1, its address at 0 is no longer current and can be retired.
        store_slot_number(*pass.service, group.id, ++slot);
        continue;
      }
      // Occupied is the outcome even when some nodes took this last slot; those are already in the
      // list.
      failed = nodes_not_accepting(targets, outcomes);
      co_return SlotOutcome::Occupied;
    }
    failed = nodes_not_accepting(targets, outcomes);
    if (!hashes.empty()) co_return SlotOutcome::Published;
    spdlog::debug("[PCHAT] ningún nodo aceptó la ranura del grupo {}", group_tag(group));
    co_return SlotOutcome::Failed;
  }
}

p2p::Task<void> pace_slot_operation(const SlotPass& pass) {
  const auto pacing = pass.service->slot_pacing();
  // The first operation goes out at once, and a pacing of zero or less switches the pauses off.
  // Three operations 600 ms apart cost two pauses, 1.2 s.
  if (pass.operations == 0 || pacing <= p2p::Duration::zero()) co_return;
  auto pause = pass.service->transport().timers->sleep(pacing);
  co_await std::move(pause);
}

p2p::Task<void> publish_slots(SlotPass& pass, const std::vector<SlotGroup>& wanted, const core::DeliveryRecordV1& record) {
  for (std::size_t at = 0; at < wanted.size(); ++at) {
    const auto& group = wanted[at];
    // The switch is read again before each group because it can change while the pass waits;
    // retire_slots then finds no current address and takes the slots down. With 5 groups wanted
    // and a stop at index 3, 2 are added to pending.
    if (pass.budget == 0 || !contact_through_groups_on(*pass.service)) {
      pass.report.pending += wanted.size() - at;
      co_return;
    }
    const auto address = pass.address_of(group);
    const auto now = pass.service->env().host_now();
    const auto found = pass.list.find(address);
    const bool refresh =
        found == pass.list.end() || !slot_entry_current(found->second, pass.keys->epoch, group.id, now);
    const auto targets = slot_target_nodes(pass.probed, pass.failed_nodes, refresh, pass.list, address);
    // A group without targets costs neither a pause nor budget and shows up in no counter.
    if (targets.empty()) continue;
    auto pacing = pace_slot_operation(pass);
    co_await std::move(pacing);
    std::vector<std::string> failed;
    auto writing = write_group_slot(pass, group, record, targets, refresh, now, failed);
    switch (co_await std::move(writing)) {
      case SlotOutcome::Published: ++pass.report.published; break;
      case SlotOutcome::Failed: ++pass.report.failed; break;
      case SlotOutcome::Occupied: ++pass.report.occupied; break;
    }
    // Later groups of this pass choose their targets with these nodes known as failed; the set
    // ends with the pass, so the next one starts without it.
    pass.failed_nodes.insert(failed.begin(), failed.end());
    pass.count_operation();
  }
}

std::set<std::string> current_slot_addresses(SlotPass& pass) {
  std::set<std::string> current;
  // With requests through groups switched off, the empty set leaves no listed address wanted.
  if (!contact_through_groups_on(*pass.service)) return current;
  for (const auto& group : pass.groups) current.insert(pass.address_of(group));
  return current;
}

/// Deletes the slots no longer wanted from every probed node; an entry goes once every node
/// confirmed, or after its fifth deletion that reached only some.
p2p::Task<void> retire_slots(SlotPass& pass) {
  const auto stale = stale_slot_addresses(pass.list, current_slot_addresses(pass));
  for (std::size_t at = 0; at < stale.size(); ++at) {
    const auto& address = stale[at];
    if (pass.budget == 0) {
      pass.report.pending += stale.size() - at;
      co_return;
    }
    auto pacing = pace_slot_operation(pass);
    co_await std::move(pacing);
    NodeOpSpec spec{core::store_wire::store_path_contact(address), {}, true, NodeMethod::Delete};
    auto calling =
        call_nodes_concurrently(pass.service, pass.probed, std::move(spec), pass.service->contact_owner_key(address));
    const auto confirmed = accepting_nodes(co_await std::move(calling)).size();
    // With no confirmation the entry and its count stay as they are, so nodes out of reach do not
    // use up the five partial deletions.
    if (confirmed == 0) {
      ++pass.report.failed;
    } else {
      ++pass.report.deleted;
      auto& entry = pass.list[address];
      // The count rises only when the first test fails. With 3 nodes probed, 2 confirmations keep
      // the entry and add one to its count, while 3 erase it at once.
      if (confirmed == pass.probed.size() || ++entry.d >= kSlotPartialDeletionsMax) pass.list.erase(address);
    }
    pass.count_operation();
  }
}

void log_slot_pass(const SlotPassReport& r) {
  if (r.published + r.deleted + r.failed + r.occupied == 0) return;
  spdlog::info("[PCHAT] ranuras de contacto: {} publicadas, {} borradas, {} fallidas, {} ocupadas, {} pendientes",
               r.published, r.deleted, r.failed, r.occupied, r.pending);
}

}  // namespace

p2p::Task<SlotPassReport> run_contact_slot_pass(std::shared_ptr<PchatService> service) {
  // The permit lives until the coroutine ends, across every wait, so the list and the slot numbers
  // are not changed by two passes at once.
  const auto permit = service->contact_pass_permit().try_take();
  if (!permit) co_return SlotPassReport{.busy = true};
  SlotPass pass;
  pass.service = service;
  auto probing = probe_inbox_nodes(service);
  pass.probed = co_await std::move(probing);
  // The pass has to end here: for an empty node list slot_held_everywhere would be true of every
  // current slot.
  if (pass.probed.empty()) co_return SlotPassReport{.no_nodes = true};
  // Taken once, so the record sent and the epoch written into the entries agree even if the inbox
  // is renewed during the pass.
  pass.keys = service->current_inbox_keys();
  auto groups = slot_groups(*service);
  if (!groups) co_return SlotPassReport{};
  pass.groups = std::move(*groups);
  pass.own_peer = p2p::PeerId::from_public_key(service->env().host_identity_keypair().public_key()).to_bytes();
  pass.list = load_slot_list(*service);

  if (contact_through_groups_on(*service)) {
    const auto wanted = groups_to_publish(pass);
    // One record serves all groups and is built only when some group needs it; without it nothing
    // is published, but retiring still runs.
    const auto record = wanted.empty() ? std::nullopt
                                       : own_delivery_record(*service, *pass.keys, service->env().host_now());
    if (record) {
      auto publishing = publish_slots(pass, wanted, *record);
      co_await std::move(publishing);
    }
  }
  auto retiring = retire_slots(pass);
  co_await std::move(retiring);
  // Covers the up to 19 operations since the last periodic save.
  save_slot_list(*service, pass.list);
  log_slot_pass(pass.report);
  co_return pass.report;
}

}  // namespace corvetail::app::pchat
