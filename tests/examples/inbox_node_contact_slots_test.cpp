// Contact slots and the outbox against two inbox node programs over their HTTP side, as a
// running program reaches nodes without the store protocol: the nodes must take the signed
// slot writes and deletions and the unsigned inbox posts as this side forms them, and hold a
// slot another key claimed first.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "app/pchat/links/contact_slot_list.hpp"
#include "app/pchat/links/contact_slot_pass.hpp"
#include "app/pchat/requests/outbox_sender.hpp"
#include "app/pchat/transport/http_node_call.hpp"
#include "app/pchat/transport/node_signing.hpp"
#include "core/crypto/pchat_contact_slot.hpp"
#include "core/crypto/pchat_group_macs.hpp"
#include "core/node/store_request_form.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_outbox.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/examples/inbox_node_program.hpp"

namespace corvetail::app::pchat {
namespace {

/// "http://127.0.0.1:<port>" of a program started on loopback.
std::string http_base(corvetail::testing::InboxNodeProgram& node) {
  // An empty line is passed on as an empty address, which the tests assert on; calling substr past
  // its end would throw instead.
  const std::string line = node.line_starting("http listening on ");
  return line.empty() ? std::string() : line.substr(std::string("http listening on ").size());
}

class InboxNodeSlotsTest : public ::testing::Test {
 protected:
  InboxNodeSlotsTest() {
    store = core::open_store(folder.path() / "db").value();
    env = std::make_shared<testing::TestEnv>(store);
    // The nodes are separate programs that cannot see a time set here, so the environment starts
    // from the system clock; the same value goes into the signature of the squatter's claim.
    env->now = std::time(nullptr);
    NodeTransport transport;
    transport.timers = timers;
    transport.http = [](std::string base, NodeRequest request) { return http_node_call(std::move(base), std::move(request)); };
    service = std::make_shared<PchatService>(
        env, transport, PchatServiceConfig{std::nullopt, 10, kServiceRetryPolicy, p2p::Duration{}});
    own_peer = p2p::PeerId::from_public_key(env->identity.public_key()).to_bytes();
  }

  // Turns a task with a result into a void one for TaskDriver by writing the result to `out`. The
  // reference is held across the suspension, so `out` must outlive the driven task, as `report`
  // does by being declared before `pass`.
  template <class T>
  static p2p::Task<void> keep(p2p::Task<T> task, T& out) {
    out = co_await std::move(task);
  }

  // Port 0 lets the system pick free ports, so the two programs never collide; http_base reads the
  // chosen one from the program's output.
  corvetail::testing::InboxNodeProgram a{{"--listen", "/ip4/127.0.0.1/tcp/0", "--http", "127.0.0.1:0"}};
  corvetail::testing::InboxNodeProgram b{{"--listen", "/ip4/127.0.0.1/tcp/0", "--http", "127.0.0.1:0"}};
  // Members are destroyed in reverse order, so the service, the environment and the store go
  // before the folder that holds the database. Keep it declared ahead of them.
  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<testing::TestEnv> env;
  std::shared_ptr<PchatService> service;
  Bytes own_peer;
};

// The squatter holds slot 0 on b, so our write of slot 0 succeeds on a alone. The pass then moves
// the group to slot 1, which both nodes take, and deletes slot 0, which only a can do because b
// holds it under the other key.
TEST_F(InboxNodeSlotsTest, ASlotClaimedByAnotherKeyMovesOnAndTheOldOneIsDeletedWhereItWasOurs) {
  const auto node_a = http_base(a), node_b = http_base(b);
  ASSERT_FALSE(node_a.empty() || node_b.empty()) << "an inbox node printed no HTTP address";
  std::array<std::uint8_t, 32> key{};
  key.fill(0x33);
  core::Group group;
  group.id = "00112233445566778899aabbccddeeff";
  ASSERT_TRUE(core::upsert_group(*store, group));
  ASSERT_TRUE(core::upsert_group_key(*store, group.id, hex_encode(key), 1));
  // Both addresses come from the same group key and peer and differ only in the slot number, so
  // the test can work out where the pass will write.
  const auto slot0 = core::contact_slot_address(key, own_peer, 0), slot1 = core::contact_slot_address(key, own_peer, 1);

  // Someone else writes our slot-0 address on b first.
  const auto squatter = p2p::Keypair::generate_ed25519();
  const Bytes squat(64, 0x01);
  // The signature takes in the method, path, body and time, so the request has to be complete
  // before it is signed. This write must also reach b before the pass runs, or our own slot 0
  // would be the first there.
  NodeRequest claim{NodeMethod::Put, core::store_wire::store_path_contact(slot0), {}, squat, {}};
  claim.headers = *sign_node_request(squatter, claim.method, claim.path, claim.body, env->now);
  const auto claimed = http_node_call_blocking(node_b, claim);
  ASSERT_TRUE(claimed && claimed->status / 100 == 2) << "the squatter's write was refused";

  env->relays = {node_a, node_b};
  SlotPassReport report;
  app::testing::TaskDriver pass(timers, p2p::boxed(keep(run_contact_slot_pass(service), report)));
  ASSERT_TRUE(pass.poll_until_done(std::chrono::seconds(30)));
  // The counts are per slot, not per node: slot 1 went to two nodes and counts once, and the
  // deletion of slot 0 counts although only one node carried it out.
  EXPECT_EQ(report, (SlotPassReport{.published = 1, .deleted = 1}));
  EXPECT_EQ(slot_number_of(*service, group.id), 1);
  const auto list = load_slot_list(*service);
  ASSERT_TRUE(list.contains(slot1));
  EXPECT_EQ(list.at(slot1).n, (std::vector<std::string>{node_short_hash(node_a), node_short_hash(node_b)}));
  ASSERT_TRUE(list.contains(slot0)) << "b keeps the squatter's slot: a deletion that reached one node of two";
  EXPECT_EQ(list.at(slot0).d, 1u);

  // Reads need no signature, so these requests have empty headers. Opening the blob with the group
  // key, our peer and the slot address shows that each node serves what a member can use, not
  // merely that it answered.
  for (const auto& node : {node_a, node_b}) {
    const auto read = http_node_call_blocking(node, {NodeMethod::Get, core::store_wire::store_path_contact(slot1), {}, {}, {}});
    ASSERT_TRUE(read && read->status == 200) << node;
    const auto blob = base64url_decode(nlohmann::json::parse(std::string(read->body.begin(), read->body.end()))["blob"].get<std::string>());
    ASSERT_TRUE(blob) << "the blob is not base64url";
    EXPECT_TRUE(core::open_contact_slot(key, own_peer, slot1, *blob)) << "a fellow member opens it from " << node;
  }
  const auto gone = http_node_call_blocking(node_a, {NodeMethod::Get, core::store_wire::store_path_contact(slot0), {}, {}, {}});
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404) << "our slot 0 went from a";
  // The prefix is 22 characters long, so the comparison ends with the address and ignores whatever
  // the node prints after it.
  EXPECT_EQ(a.line_starting("contact slot deleted: ").substr(0, 22 + slot0.size()), "contact slot deleted: " + slot0);
}

TEST_F(InboxNodeSlotsTest, AnOutboxItemTakenByBothNodesLeavesTheOutbox) {
  const auto node_a = http_base(a), node_b = http_base(b);
  ASSERT_FALSE(node_a.empty() || node_b.empty()) << "an inbox node printed no HTTP address";
  const std::string addr = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY";
  // The item is stamped with env->now, which the test does not move afterwards, so a single pass
  // already finds it due.
  ASSERT_TRUE(core::enqueue_pchat_outbox(*store, kPchatOutboxInboxItem, addr, Bytes(200, 0x07), env->now));
  env->relays = {node_a, node_b};
  app::testing::TaskDriver pass(timers, p2p::boxed(send_due_outbox(service)));
  ASSERT_TRUE(pass.poll_until_done(std::chrono::seconds(30)));
  // An empty outbox alone would not show who took the item, so the output of each node is checked
  // as well; 13 is the length of "item posted: ".
  EXPECT_EQ(core::count_pchat_outbox(*store).value(), 0u);
  EXPECT_EQ(a.line_starting("item posted: ").substr(0, 13 + addr.size()), "item posted: " + addr);
  EXPECT_EQ(b.line_starting("item posted: ").substr(0, 13 + addr.size()), "item posted: " + addr);
}

}  // namespace
}  // namespace corvetail::app::pchat
