/*
 * Checks the fixed list of background tasks that network_task_slots builds. A task whose inputs
 * are missing keeps its slot but has an empty `start`, so the length and order of the list do not
 * depend on the handles. The list is built once from bare handles and once from filled ones, and
 * read without starting a task.
 */
#include "app/downloads/download_parts.hpp"
#include "app/network_task/network_task_slots.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "p2p/core/manual_timer.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

std::vector<std::string_view> filled(const std::vector<TaskSlot>& slots) {
  std::vector<std::string_view> names;
  for (const auto& slot : slots) {
    if (slot.start) names.push_back(slot.name);
  }
  return names;
}

TEST(NetworkTaskSlotsTest, EveryTaskKeepsItsPlaceAndRunsOnlyWithItsInputs) {
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  NetworkTaskHandles bare;
  const auto slots = network_task_slots(io, timers, {}, bare);
  ASSERT_EQ(slots.size(), 17u);
  EXPECT_EQ(slots.front().name, "startup_node_list_check");
  EXPECT_EQ(slots[9].name, "membership_announce_task");
  EXPECT_EQ(slots.back().name, "public_ip_task");
  // These two need none of the inputs left out above.
  EXPECT_EQ(filled(slots), (std::vector<std::string_view>{"reachability_verdict_task", "attestations_batch_feed"}));

  auto [tx, rx] = p2p::channel<SwarmCommand>(8);
  NetworkTaskHandles full;
  full.state.emplace(tx, timers, downloads::make_download_parts);
  corvetail::testing::TempFolder folder;
  full.state->store_cell->set(core::open_store(folder / "db").value());
  // Stubs are enough here, since no slot is ever started.
  full.peer_count = [] { return std::size_t{0}; };
  full.find_people = [](const std::set<p2p::PeerId>&) { return device_net::PeopleAmong{}; };
  // 15 of the 17 slots fill. The two still empty lie before membership_announce_task, which is
  // tenth among all the slots but eighth among the filled ones.
  EXPECT_EQ(filled(network_task_slots(io, timers, "/account", full)),
            (std::vector<std::string_view>{"startup_node_list_check", "reachability_verdict_task",
                                           "ensure_firewall_rule", "nostr_client_task", "dht_card_republish_task", "group_meta_sweep", "provider_announce_task",
                                           "membership_announce_task", "card_republish_task", "member_count_task",
                                           "thumb_prewarm_task", "reputation_task",
                                           "peers_changed_feed", "attestations_batch_feed", "public_ip_task"}));
}

}  // namespace
}  // namespace corvetail::app
