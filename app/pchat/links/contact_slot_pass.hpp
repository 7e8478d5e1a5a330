#pragma once
// One contact-slot pass: for every group this node holds a key of, its own delivery record,
// sealed under the group key, is kept on the delivery nodes at an address only members can
// compute, so that a fellow member can find the inbox and ask for a private chat.
//
// A pass publishes what is missing (a node without the slot, a slot of another epoch, of
// another group or older than 20 days), moves a group to its next slot number (up to 3) when a
// node says the address belongs to another key, and deletes the slots no longer wanted: of
// groups gone, of slot numbers left behind, or all of them while requests through groups are
// switched off. At most 200 node operations, 600 ms apart; the rest is reported pending. The
// slot list is saved every 20 operations and at the end, so a pass cut short loses little.
// One pass at a time: a second one returns `busy` at once.
//
//   auto passing = run_contact_slot_pass(service);
//   const SlotPassReport report = co_await std::move(passing);
#include <cstdint>
#include <memory>

#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

inline constexpr std::uint32_t kSlotPassBudget = 200;

struct SlotPassReport {
  /// Groups whose slot at least one node took.
  std::uint64_t published = 0;
  /// Retired slots whose deletion reached at least one node.
  std::uint64_t deleted = 0;
  /// Publications no node took (or that could not be sealed) and deletions no node confirmed.
  std::uint64_t failed = 0;
  /// Groups whose slot belongs to another owner even at slot number 3.
  std::uint64_t occupied = 0;
  /// Publications and deletions left for a later pass.
  std::uint64_t pending = 0;
  bool no_nodes = false;
  bool busy = false;
  bool operator==(const SlotPassReport&) const = default;
};

p2p::Task<SlotPassReport> run_contact_slot_pass(std::shared_ptr<PchatService> service);

}  // namespace corvetail::app::pchat
