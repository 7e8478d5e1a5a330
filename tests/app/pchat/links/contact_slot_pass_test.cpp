// Contact-slot passes against scripted nodes on the hand-driven clock: what is published where,
// the move to the next slot number, the deletion of slots no longer wanted, the budget and the
// pacing of a pass, and the contacts step that repeats passes.
#include "app/pchat/links/contact_slot_pass.hpp"

#include <gtest/gtest.h>

#include "app/pchat/links/contact_slot_list.hpp"
#include "app/pchat/links/contact_slot_step.hpp"
#include "core/crypto/pchat_contact_slot.hpp"
#include "core/crypto/pchat_group_macs.hpp"
#include "core/node/store_request_form.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/settings.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;
using app::testing::TaskDriver;

// One byte repeated 32 times gives each group its own key from a single number, and so its own
// slot addresses.
std::array<std::uint8_t, 32> slot_test_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> key{};
  key.fill(fill);
  return key;
}

// Turns a task with a result into one without, as the driver needs. The result is written only
// when the task ends, so until then out keeps its former value. It is held by reference and must
// outlive the driver.
template <class T>
p2p::Task<void> keep_result(p2p::Task<T> task, T& out) {
  out = co_await std::move(task);
}

// Tests add groups, offer inboxes and queue answers for each node in the order its calls will
// come. They then start a pass and compare three things: the calls made, the report, and the slot
// list left in the settings.
class ContactSlotPassTest : public ::testing::Test, protected testing::ServiceFixture {
 protected:
  ContactSlotPassTest() { own_peer = p2p::PeerId::from_public_key(env->identity.public_key()).to_bytes(); }

  void add_group(const std::string& id, std::uint8_t key_fill, std::int64_t created_at = 0) {
    core::Group group;
    group.id = id;
    group.created_at = created_at;
    ASSERT_TRUE(core::upsert_group(*store, group));
    ASSERT_TRUE(core::upsert_group_key(*store, id, hex_encode(slot_test_key(key_fill)), 1));
  }
  std::string address(std::uint8_t key_fill, std::uint8_t slot) const {
    return core::contact_slot_address(slot_test_key(key_fill), own_peer, slot);
  }
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(core::set_config(*store, key, value)); }
  std::string setting(std::string_view key) { return core::get_config(*store, key).value().value_or("(none)"); }
  /// "PUT a <address>" for every call, "a" standing for "http://a".
  std::vector<std::string> calls() const {
    std::vector<std::string> seen;
    for (const auto& [node, request] : nodes.calls) {
      seen.push_back(std::string(node_method_text(request.method)) + " " + node.substr(7) + " " +
                     request.path.substr(std::string("/contact/").size()));
    }
    return seen;
  }
  /// Starts a pass; the driver polls it as the clock moves.
  std::unique_ptr<TaskDriver> start_pass() {
    // The driver already polls once while it is being built, so a pass that never has to wait is
    // done when this returns. The result lands in report, which the next pass overwrites.
    return std::make_unique<TaskDriver>(timers, p2p::boxed(keep_result(run_contact_slot_pass(service), report)));
  }
  std::uint32_t epoch() { return service->current_inbox_keys()->epoch; }

  Bytes own_peer;
  SlotPassReport report;
  p2p::testing::LogCapture log;
};

TEST_F(ContactSlotPassTest, ASlotTakenByAnotherOwnerMovesToTheNextNumberAndTheOldSlotIsDeleted) {
  add_group("g1", 0x11);
  offer_inboxes({"http://a", "http://b"});
  const auto slot0 = address(0x11, 0), slot1 = address(0x11, 1);
  // Answers are used up per node in call order. For slot 0, a accepts and b refuses with 403,
  // meaning another owner. Both accept slot 1, and both confirm the deletion of slot 0.
  nodes.answer("http://a", 201);
  nodes.answer("http://b", 403);
  nodes.answer("http://a", 201);
  nodes.answer("http://b", 201);
  nodes.answer("http://a", 200);
  nodes.answer("http://b", 200);

  auto pass = start_pass();
  EXPECT_EQ(calls(), (std::vector<std::string>{"PUT a " + slot0, "PUT b " + slot0, "PUT a " + slot1, "PUT b " + slot1}))
      << "the next number at once, to the same nodes";
  // The move to slot 1 belongs to the same operation, so it needs no wait. The deletion is the
  // next operation and starts only after the full 600 ms.
  EXPECT_FALSE(pass->advance(599ms, 1ms)) << "600 ms before the next operation";
  EXPECT_TRUE(pass->advance(1ms, 1ms));
  EXPECT_EQ(calls().size(), 6u);
  EXPECT_EQ(calls()[4], "DELETE a " + slot0);
  EXPECT_EQ(calls()[5], "DELETE b " + slot0);

  // The report counts slots, not requests: four PUT calls make one published slot and two DELETE
  // calls make one deleted slot.
  EXPECT_EQ(report, (SlotPassReport{.published = 1, .deleted = 1}));
  EXPECT_EQ(setting("pchat:slot:g1"), "1");
  // Only slot 1 is left in the list, held by both nodes. Slot 0 is gone from it because every node
  // confirmed the deletion.
  EXPECT_EQ(load_slot_list(*service),
            (SlotList{{slot1, {epoch(), env->now, "g1", 0, {node_short_hash("http://a"), node_short_hash("http://b")}}}}));
  EXPECT_EQ(log.lines_with("la ranura 0 del grupo g1 está ocupada por otro dueño en algún nodo").size(), 1u);
  EXPECT_EQ(log.lines_with("ranuras de contacto: 1 publicadas, 1 borradas, 0 fallidas, 0 ocupadas, 0 pendientes").size(), 1u);

  // Call 2 is the PUT of slot 1 to a. Opening its body with slot 1's address shows that the record
  // was sealed again for the new slot and not reused from slot 0.
  const auto& put = nodes.calls[2].second;
  const auto opened = core::open_contact_slot(slot_test_key(0x11), own_peer, slot1, put.body);
  ASSERT_TRUE(opened) << "sealed for the address it is stored at";
  EXPECT_EQ(opened->peer, own_peer);
  EXPECT_EQ(opened->epoch, epoch());
  EXPECT_EQ(header_value(put.headers, core::store_wire::kHeaderPk),
            base64url_encode(service->contact_owner_key(slot1).public_key().ed25519_bytes()))
      << "signed by the slot's own owner key";
  // The deletion of the old slot carries slot 0's owner key, not that of the slot that replaced
  // it.
  EXPECT_EQ(header_value(nodes.calls[4].second.headers, core::store_wire::kHeaderPk),
            base64url_encode(service->contact_owner_key(slot0).public_key().ed25519_bytes()));
}

TEST_F(ContactSlotPassTest, AtSlotNumber3AnotherOwnerMeansOccupiedAndTheNumberStays) {
  add_group("g1", 0x11);
  set("pchat:slot:g1", "3");
  offer_inboxes({"http://a"});
  // A refusal at the last number has nowhere to move to. The pass makes no further call, counts
  // the group as occupied and not as failed, and leaves the stored number alone.
  nodes.answer("http://a", 403);
  auto pass = start_pass();
  ASSERT_TRUE(pass->done());
  EXPECT_EQ(report, (SlotPassReport{.occupied = 1}));
  EXPECT_EQ(setting("pchat:slot:g1"), "3");
  EXPECT_EQ(calls(), (std::vector<std::string>{"PUT a " + address(0x11, 3)}));
}

// What an existing entry makes the next pass send, with two probed nodes a and b.
TEST_F(ContactSlotPassTest, OnlyWhatIsMissingIsSent) {
  add_group("g1", 0x11);
  offer_inboxes({"http://a", "http://b"});
  const auto slot0 = address(0x11, 0);
  const auto a = node_short_hash("http://a"), b = node_short_hash("http://b");
  struct Case {
    std::string what;
    SlotEntry entry;
    std::vector<std::string> sent;
    SlotEntry after;  // t of 0 stands for now
  };
  const auto now = env->now;
  // 1,728,000 seconds are 20 days, so the first entry is still current and one second more sends
  // it to both nodes with a new time. Another epoch or group also renews it and sets d back to 0.
  // A node that was merely missing gets the slot while t and d stay as they were, so filling a gap
  // does not extend the entry's age.
  const std::vector<Case> cases = {
      {"on both, 20 days old", {epoch(), now - 1'728'000, "g1", 0, {a, b}}, {}, {epoch(), now - 1'728'000, "g1", 0, {a, b}}},
      {"on both, a second older", {epoch(), now - 1'728'001, "g1", 0, {a, b}}, {"a", "b"}, {epoch(), now, "g1", 0, {a, b}}},
      {"another epoch", {epoch() + 1, now, "g1", 0, {a, b}}, {"a", "b"}, {epoch(), now, "g1", 0, {a, b}}},
      {"another group", {epoch(), now, "g2", 3, {a, b}}, {"a", "b"}, {epoch(), now, "g1", 0, {a, b}}},
      {"b added since", {epoch(), now - 50, "g1", 2, {a}}, {"b"}, {epoch(), now - 50, "g1", 2, {a, b}}},
  };
  for (const auto& [what, entry, sent, after] : cases) {
    SCOPED_TRACE(what);
    save_slot_list(*service, {{slot0, entry}});
    nodes.calls.clear();
    // Only the nodes expected to be called get an answer, and the queue stays empty for the
    // others.
    for (const auto& node : sent) nodes.answer("http://" + node, 201);
    auto pass = start_pass();
    ASSERT_TRUE(pass->done());
    std::vector<std::string> expected;
    for (const auto& node : sent) expected.push_back("PUT " + node + " " + slot0);
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(load_slot_list(*service), (SlotList{{slot0, after}}));
    // A slot sent to two nodes still counts once, and one that is current everywhere counts as
    // nothing.
    EXPECT_EQ(report, (SlotPassReport{.published = sent.empty() ? 0u : 1u}));
  }
}

TEST_F(ContactSlotPassTest, With0ForRequestsThroughGroupsEverySlotIsDeletedFromEveryNode) {
  add_group("g1", 0x11);
  offer_inboxes({"http://a", "http://b", "http://c"});
  const auto slot0 = address(0x11, 0);
  const SlotEntry entry{epoch(), env->now, "g1", 0, {node_short_hash("http://a")}};
  // "~" sorts after every address character: the group's slot goes first.
  save_slot_list(*service, {{slot0, entry}, {"~old", {1, 5, "gone", 4, {}}}});
  set("pchat:allow_from_groups", "0");
  // The first round of answers is for the group's slot, with c failing. The second round, all 200,
  // is for ~old.
  for (const auto* node : {"http://a", "http://b"}) nodes.answer(node, 200);
  nodes.answer("http://c", 500);
  for (const auto* node : {"http://a", "http://b", "http://c"}) nodes.answer(node, 200);

  auto pass = start_pass();
  EXPECT_TRUE(pass->advance(600ms, 600ms));
  // Deletions go to all three nodes although the entry names only a and ~old names none: the
  // recorded holders do not limit where a slot is deleted.
  EXPECT_EQ(calls(), (std::vector<std::string>{"DELETE a " + slot0, "DELETE b " + slot0, "DELETE c " + slot0,
                                               "DELETE a ~old", "DELETE b ~old", "DELETE c ~old"}));
  // A slot counts as deleted once some node confirms it, so the partial deletion is included in
  // the 2.
  EXPECT_EQ(report, (SlotPassReport{.deleted = 2}));
  EXPECT_EQ(load_slot_list(*service), (SlotList{{slot0, {entry.e, entry.t, entry.g, 1, entry.n}}}))
      << "2 of 3 nodes: d raised; all 3 drop the entry";

  set("pchat:allow_from_groups", "false");
  nodes.calls.clear();
  // No answers are queued for this pass. The test looks only at which nodes it turns to.
  auto on = start_pass();
  EXPECT_EQ(calls(), (std::vector<std::string>{"PUT b " + slot0, "PUT c " + slot0}))
      << "any value but 0 is on (a holds it already)";
}

TEST_F(ContactSlotPassTest, SwitchedOffDuringAPassTheRestWaitsAndWhatWentOutIsDeleted) {
  add_group("g1", 0x11, 1);
  add_group("g2", 0x22, 2);
  offer_inboxes({"http://a"});
  nodes.answer("http://a", 201);
  nodes.answer("http://a", 200);
  // The call is recorded before this hook runs, so a size of 1 means the first PUT is on its way.
  // The setting therefore changes in the middle of an operation, after the pass has already seen
  // it as on.
  nodes.on_call = [&](const std::string&) {
    if (nodes.calls.size() == 1) set("pchat:allow_from_groups", "0");
  };
  auto pass = start_pass();
  EXPECT_TRUE(pass->advance(600ms, 600ms));
  // The PUT under way still completes and counts as published. g2 is never sent and stays pending,
  // and the slot just published is deleted in the same pass instead of waiting for the next.
  EXPECT_EQ(calls(), (std::vector<std::string>{"PUT a " + address(0x11, 0), "DELETE a " + address(0x11, 0)}));
  EXPECT_EQ(report, (SlotPassReport{.published = 1, .deleted = 1, .pending = 1}));
  EXPECT_TRUE(load_slot_list(*service).empty());
}

TEST_F(ContactSlotPassTest, AnEntryDeletedOnSomeNodesGoesAfterItsFifthPartialDeletion) {
  offer_inboxes({"http://a", "http://b"});
  save_slot_list(*service, {{"old", {1, 5, "gone", 0, {}}}});
  // Each round has a confirm and b fail, which raises d by one. The entry survives with d at 1 to
  // 4 and is dropped on the fifth round, so a node that keeps failing cannot hold it in the list
  // for good.
  for (std::uint32_t d = 1; d <= 5; ++d) {
    nodes.answer("http://a", 200);
    nodes.answer("http://b", 500);
    auto pass = start_pass();
    ASSERT_TRUE(pass->done());
    EXPECT_EQ(report, (SlotPassReport{.deleted = 1}));
    EXPECT_EQ(load_slot_list(*service).size(), d < 5 ? 1u : 0u) << d;
  }
  // When every node fails, the slot counts as failed and d stays 0, so such rounds do not bring
  // the entry closer to being dropped.
  nodes.answer("http://a", 500);
  nodes.answer("http://b", 500);
  save_slot_list(*service, {{"old", {1, 5, "gone", 0, {}}}});
  auto pass = start_pass();
  EXPECT_EQ(report, (SlotPassReport{.failed = 1}));
  EXPECT_EQ(load_slot_list(*service).at("old").d, 0u) << "a deletion no node confirmed changes nothing";
}

TEST_F(ContactSlotPassTest, APassHandles200OperationsSavingEvery20AndLeavesTheRestPending) {
  // Starting the ids at 1000 keeps them equally long, so their text order matches their number
  // order. The fills 0 to 249 fit in a byte and give each group a different key.
  for (int i = 0; i < 250; ++i) add_group("g" + std::to_string(1000 + i), static_cast<std::uint8_t>(i), i);
  offer_inboxes({"http://a"});
  save_slot_list(*service, {{"old", {1, 5, "gone", 0, {}}}});
  for (int i = 0; i < 200; ++i) nodes.answer("http://a", 201);

  auto pass = start_pass();
  EXPECT_EQ(nodes.calls.size(), 1u);
  // The first operation ran at once when the pass started, so 19 waits bring the total to 20.
  pass->advance(19 * 600ms, 600ms);
  EXPECT_EQ(nodes.calls.size(), 20u);
  // These are the 20 published slots plus the old entry. The list is saved while the pass is still
  // running, so a pass cut short loses the record of fewer than 20 operations.
  EXPECT_EQ(load_slot_list(*service).size(), 21u) << "saved after the 20th operation";
  EXPECT_TRUE(pass->advance(180 * 600ms, 600ms));
  EXPECT_EQ(nodes.calls.size(), 200u);
  // There were 250 groups and one stale slot, 251 operations in all; 200 are done and 51 remain.
  EXPECT_EQ(report, (SlotPassReport{.published = 200, .pending = 51})) << "50 groups and the stale slot";
  // The old entry is still listed next to the 200 new ones, because deletions come after
  // publications and the budget ran out first.
  EXPECT_EQ(load_slot_list(*service).size(), 201u);
}

TEST_F(ContactSlotPassTest, ABusyPassOneWithoutNodesOrOneThatCannotReadTheGroupsDoesNothing) {
  set("pchat:contacts", "ilegible");
  {
    // Holding the permit stands for another pass under way. It is given back at the end of the
    // block, so the next pass ends for lack of nodes and not because it is busy.
    auto held = service->contact_pass_permit().try_take();
    offer_inboxes({"http://a"});
    auto pass = start_pass();
    ASSERT_TRUE(pass->done());
    EXPECT_EQ(report, (SlotPassReport{.busy = true}));
  }
  env->relays.clear();
  auto pass = start_pass();
  ASSERT_TRUE(pass->done());
  EXPECT_EQ(report, (SlotPassReport{.no_nodes = true}));
  // This text is not a readable list, and a save would have replaced it with valid JSON. Finding
  // it unchanged shows that the pass ended before touching the list.
  EXPECT_EQ(setting("pchat:contacts"), "ilegible") << "neither loaded nor saved";
  EXPECT_TRUE(nodes.calls.empty());

  offer_inboxes({"http://a"});
  {
    auto writer = store->lock_writer();
    // Reading the groups now fails. The pass must stop there, since taking the failure for an
    // account without groups would make every listed slot look stale.
    ASSERT_TRUE(core::execute_sql(*writer, "DROP TABLE group_keys"));
  }
  auto unreadable = start_pass();
  ASSERT_TRUE(unreadable->done());
  // The report stays empty: a failed read is neither busy nor without nodes, and only the log
  // tells of it.
  EXPECT_EQ(report, SlotPassReport{});
  EXPECT_EQ(log.lines_with("no se pudieron leer los grupos para las ranuras").size(), 1u);
  EXPECT_EQ(setting("pchat:contacts"), "ilegible");
  EXPECT_TRUE(service->contact_pass_permit().try_take()) << "every early end gives the permit back";
}

TEST_F(ContactSlotPassTest, TheContactsStepRepeatsPassesThatLeaveWorkAtMost100Times) {
  SlotList stale;
  // With 201 stale slots and a budget of 200, each pass leaves one over. As every deletion fails,
  // the list never shrinks and only the limit on passes ends the step.
  for (int i = 0; i < 201; ++i) stale.emplace("s" + std::to_string(1000 + i), SlotEntry{1, 5, "gone", 0, {}});
  save_slot_list(*service, stale);
  // The zero duration takes away the pacing, so the whole step finishes on its first poll. At 600
  // ms each, 20,000 operations would need 12,000 seconds on the clock.
  service = std::make_shared<PchatService>(env, nodes.transport(timers),
                                           PchatServiceConfig{std::nullopt, 10, kServiceRetryPolicy, p2p::Duration{}});
  offer_inboxes({"http://a"});
  // One answer more than 100 passes can use, so the step does not stop for want of answers.
  for (int i = 0; i < 100 * 200 + 1; ++i) nodes.answer("http://a", 500);
  ContactStepSummary summary;
  TaskDriver step(timers, p2p::boxed(keep_result(refresh_contact_slots(service, std::make_shared<StopSignal>()), summary)));
  ASSERT_TRUE(step.done());
  EXPECT_EQ(nodes.calls.size(), 100u * 200u) << "every pass failed 200 deletions and left one";
  // Failures add up over the passes, 100 × 200 = 20,000. Pending is what the last pass left, so it
  // is 1 and not 100.
  EXPECT_EQ(summary, (ContactStepSummary{.failed = 20'000, .pending = 1}));
}

TEST_F(ContactSlotPassTest, TheContactsStepGivesUpOnTheFourthBusyPass) {
  offer_inboxes({"http://a"});
  auto held = service->contact_pass_permit().try_take();
  ContactStepSummary summary;
  TaskDriver step(timers, p2p::boxed(keep_result(refresh_contact_slots(service, std::make_shared<StopSignal>()), summary)));
  // The step tries at 0, 30, 60 and 90 seconds and finds the permit taken each time. At 89 seconds
  // it is still waiting for its fourth try.
  EXPECT_FALSE(step.advance(89s, 1s));
  EXPECT_TRUE(step.advance(1s, 1s)) << "three waits of 30 s";
  EXPECT_EQ(summary, (ContactStepSummary{.stopped = true}));

  // The permit has to be free before the next step starts, or that step would wait as well.
  held.reset();
  save_slot_list(*service, {{"old", {1, 5, "gone", 0, {}}}});
  nodes.answer("http://a", 200);
  TaskDriver once(timers, p2p::boxed(keep_result(refresh_contact_slots(service, std::make_shared<StopSignal>()), summary)));
  ASSERT_TRUE(once.done()) << "nothing pending: one pass";
  // The new summary replaces the old one whole, so the stopped mark of the earlier step is gone.
  EXPECT_EQ(summary, (ContactStepSummary{.deleted = 1}));
}

}  // namespace
}  // namespace corvetail::app::pchat
