// Renewing the inbox against two inbox nodes that keep records by the node's own rules, on the
// hand-driven clock: the new epoch's record on both, the own links revoked, the old inbox
// emptied and its record replaced by the placeholder; a node that stays silent for the old
// inbox is left to the clean-up pass, which finishes it later; the refusals that change nothing.
#include "app/pchat/links/inbox_renewal.hpp"

#include <gtest/gtest.h>

#include "app/pchat/nodes/delivery_publication.hpp"
#include "app/pchat/nodes/json_blob_field.hpp"
#include "app/pchat/runtime/maintenance_pass.hpp"
#include "core/crypto/inbox_item.hpp"
#include "core/crypto/pchat_delivery_seal.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/base64url.hpp"
#include "tests/app/pchat/requests/in_process_inbox_node.hpp"
#include "tests/app/pchat/requests/inbox_items_fixture.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using app::testing::TaskDriver;

using RenewResult = tl::expected<RenewOutcome, std::string>;

// Takes the task by value, so the coroutine frame owns it for as long as the driver runs. `out` is
// only a reference and must outlive the driver; if it is still empty afterwards, the task did not
// end.
template <class T>
p2p::Task<void> keep_renewal_result(p2p::Task<T> task, std::optional<T>& out) {
  out = co_await std::move(task);
}

// Answers passes the request to the in-process node, Silent fails it at once with a timeout, and
// Hangs returns a future that never resolves, so only a limit on the caller's side can end that
// call.
enum class NodeReply { Answers, Silent, Hangs };

class InboxRenewalTest : public ::testing::Test, protected ServiceFixture {
 protected:
  // The transport looks up `inbox_nodes` and `reply_for` at the time of each call, which lets a
  // test change how a node behaves halfway through.
  InboxRenewalTest() {
    NodeTransport transport;
    transport.timers = timers;
    transport.http = [this](std::string node, NodeRequest request) {
      // A URL that is not in the map counts as silent and returns early, so the `at` further down
      // never sees an unknown name.
      const auto reply = inbox_nodes.contains(node) ? reply_of(node, request) : NodeReply::Silent;
      if (reply == NodeReply::Hangs) return p2p::never_future<NodeCallResult>();
      if (reply == NodeReply::Silent) {
        return p2p::ready_future<NodeCallResult>(tl::unexpected(NodeCallError{NodeCallError::Timeout{}}));
      }
      return p2p::ready_future<NodeCallResult>(inbox_nodes.at(node)->answer(request));
    };
    service = std::make_shared<PchatService>(env, std::move(transport), PchatServiceConfig{std::nullopt, 10, kServiceRetryPolicy});
    for (const auto* name : {"http://a", "http://b"}) {
      // The nodes read the same `env->now` as the service, so moving it ages records for both
      // sides alike.
      inbox_nodes[name] = std::make_unique<InProcessInboxNode>([this] { return env->now; }, timers);
      env->relays.push_back(name);
    }
    // Taken before any renewal, so these stay the keys of epoch 0 whatever the test does next.
    old_keys = service->current_inbox_keys();
  }

  // Drives a task on the hand clock in steps of 500 ms and gives nullopt if it has not ended
  // within `clock`. `out` is declared before the driver, so it is destroyed after the driver that
  // writes to it.
  template <class T>
  std::optional<T> run(p2p::Task<T> task, p2p::Duration clock = 60s) {
    std::optional<T> out;
    TaskDriver driver(timers, p2p::boxed(keep_renewal_result(std::move(task), out)));
    driver.advance(clock, 500ms);
    return out;
  }
  // A renewal that never ends becomes an ordinary error here, so the comparison in the test fails
  // with a readable text.
  RenewResult renew() { return run(renew_inbox(service)).value_or(tl::unexpected(std::string("did not end"))); }

  InProcessInboxNode& node(const std::string& name) { return *inbox_nodes.at(name); }
  /// The delivery record the node hands out at `address`.
  std::optional<Bytes> record_at(const std::string& name, const std::string& address) {
    // Asks the node directly and not through the transport, so `reply_for` has no say and the
    // record of a node playing silent can still be read.
    const auto answer = node(name).answer(NodeRequest{NodeMethod::Get, "/inbox/" + address + "/delivery", {}, {}, {}});
    if (!answer || answer->status != 200) return std::nullopt;
    return json_blob_field(answer->body);
  }
  // Gives nullopt both when the node has no record at this address and when the record does not
  // open with these keys, so a returned epoch proves that the record was sealed for them.
  std::optional<std::uint32_t> opened_epoch(const std::string& name, const InboxKeys& keys) {
    const auto sealed = record_at(name, keys.inbox.address);
    if (!sealed) return std::nullopt;
    auto opened = core::open_delivery_record(*sealed, base64url_decode(keys.inbox.address).value(),
                                             core::kem_hash(keys.kem.public_key()));
    return opened ? std::optional(opened->epoch) : std::nullopt;
  }
  std::optional<std::string> config(std::string_view key) { return core::get_config(*store, key).value(); }
  // The byte fills the whole 16-byte token, so links with different bytes have different tokens.
  void own_link(std::uint8_t token, std::int64_t kind, bool used, bool revoked) {
    ASSERT_TRUE(core::insert_chat_link(*store, {Bytes(16, token), token, kind, env->now - 100, 0, used, revoked}));
  }
  std::vector<bool> links_revoked() {
    std::vector<bool> revoked;
    const auto rows = core::list_chat_links(*store);
    for (const auto& row : rows.value()) revoked.push_back(row.revoked);
    return revoked;
  }
  /// The old inbox's record and two items on each node, as before the renewal.
  void old_inbox_in_use() {
    ASSERT_TRUE(run(publish_delivery_record(service)).value());
    for (auto& [name, held] : inbox_nodes) {
      // The items are plain filler and not sealed requests: emptying the inbox must not depend on
      // being able to open what is in it.
      for (int i = 0; i < 2; ++i) ASSERT_FALSE(held->post(old_keys->inbox.address, Bytes(40, 0x5a)).empty());
    }
  }

  NodeReply reply_of(const std::string& node, const NodeRequest& request) {
    return reply_for ? reply_for(node, request) : NodeReply::Answers;
  }
  // The closing slash limits the match to this one address and covers everything beneath it, while
  // requests for the new inbox pass untouched.
  bool old_inbox_request(const NodeRequest& request) const {
    return request.path.starts_with("/inbox/" + old_keys->inbox.address + "/");
  }

  std::map<std::string, std::unique_ptr<InProcessInboxNode>> inbox_nodes;
  std::function<NodeReply(const std::string&, const NodeRequest&)> reply_for;
  std::shared_ptr<const InboxKeys> old_keys;
  p2p::testing::LogCapture log;
};

TEST_F(InboxRenewalTest, TheNewRecordIsOnBothNodesTheLinksAreRevokedAndTheOldInboxIsEmptied) {
  old_inbox_in_use();
  own_link(0x91, core::link_kind::permanent, false, false);
  own_link(0x92, core::link_kind::single, true, false);
  own_link(0x93, core::link_kind::single, false, true);

  // The fields are the links revoked now, the new epoch and whether the old inbox was finished on
  // all its nodes. 0x91 and 0x92 change state and 0x93 was revoked before, so the count is 2
  // although all three end up revoked.
  EXPECT_EQ(renew(), RenewResult(RenewOutcome{2, 1, true})) << "the used single link counts, the revoked one not";
  const auto new_keys = service->current_inbox_keys();
  EXPECT_EQ(config("pchat:epoch"), "1");
  EXPECT_EQ(new_keys->epoch, 1u);
  for (const auto* name : {"http://a", "http://b"}) {
    EXPECT_EQ(opened_epoch(name, *new_keys), 1u) << name;
    EXPECT_EQ(record_at(name, old_keys->inbox.address), Bytes{0x00}) << name << ": the placeholder";
    EXPECT_TRUE(node(name).held.empty()) << name;
  }
  EXPECT_EQ(links_revoked(), (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(config("pchat:cleanup_epochs")) << "nothing left for the clean-up pass";
  EXPECT_EQ(log.lines_with("[PCHAT] bandeja renovada: época 0 → 1").size(), 1u);
  EXPECT_NE(std::ranges::find(env->events, std::pair<std::string_view, std::string>{"pchat-changed", R"("settings")"}),
            env->events.end());

  // The old keys must remain findable by address after the renewal, or a request sealed shortly
  // before it could no longer be opened.
  const auto old_found = service->inbox_keys_for_address(old_keys->inbox.address);
  ASSERT_TRUE(old_found) << "the old inbox is still one of mine";
  const auto request_of_old = core::seal_inbox_item(1, core::inbox_item_tag::request, old_keys->kem.public_key(),
                                                    core::encode_chat_request_v1(link_request(3, 0x32)))
                                  .value();
  EXPECT_TRUE(core::open_inbox_item(old_found->kem.secret_key, request_of_old)) << "a request sealed to the old epoch";
}

TEST_F(InboxRenewalTest, ANodeSilentForTheOldInboxIsLeftToTheCleanUpPassWhichFinishesItLater) {
  old_inbox_in_use();
  // Only the old inbox's paths fall silent on b. It still takes the new record, so the renewal
  // succeeds and just its last field turns false.
  reply_for = [this](const std::string& name, const NodeRequest& request) {
    return name == "http://b" && old_inbox_request(request) ? NodeReply::Silent : NodeReply::Answers;
  };
  EXPECT_EQ(renew(), RenewResult(RenewOutcome{0, 1, false}));
  EXPECT_EQ(opened_epoch("http://b", *service->current_inbox_keys()), 1u) << "the new record reached it";
  EXPECT_TRUE(node("http://a").held.empty());
  EXPECT_EQ(node("http://b").held.size(), 2u);
  // The key is the old epoch and the list holds the nodes still to be done; a was emptied and is
  // therefore missing from it.
  EXPECT_EQ(config("pchat:cleanup_epochs"), R"({"0":{"a":1,"n":["http://b"]}})");

  reply_for = nullptr;
  env->now += 3'600;
  const auto report = run(run_pchat_maintenance(service));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->epochs_finished, 1u);
  EXPECT_TRUE(node("http://b").held.empty());
  EXPECT_EQ(record_at("http://b", old_keys->inbox.address), Bytes{0x00});
  EXPECT_FALSE(config("pchat:cleanup_epochs"));
}

TEST_F(InboxRenewalTest, AClearingThatOutlastsTwentySecondsIsDroppedAndNoNodeCountsAsDone) {
  old_inbox_in_use();
  reply_for = [this](const std::string& name, const NodeRequest& request) {
    return name == "http://b" && old_inbox_request(request) ? NodeReply::Hangs : NodeReply::Answers;
  };
  std::optional<RenewResult> renewed;
  // Driven by hand instead of through `run`, because the state has to be looked at while the
  // clearing is still under way.
  TaskDriver driver(timers, p2p::boxed(keep_renewal_result(renew_inbox(service), renewed)));
  // 19.5 s and then one step of 0.5 s put the limit at exactly 20 s: not ended before it, ended on
  // it.
  driver.advance(19'500ms, 500ms);
  EXPECT_FALSE(renewed) << "still clearing";
  EXPECT_EQ(config("pchat:epoch"), "1") << "the new epoch is in use meanwhile";
  driver.advance(500ms, 500ms);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(*renewed, RenewResult(RenewOutcome{0, 1, false}));
  // Here a is listed as well, although it answered: a dropped clearing hands back no result per
  // node, so both are noted for the later pass.
  EXPECT_EQ(config("pchat:cleanup_epochs"), R"({"0":{"a":1,"n":["http://a","http://b"]}})");
  EXPECT_EQ(log.lines_with("la limpieza de la bandeja vieja sigue en marcha; queda anotada").size(), 1u);
}

TEST_F(InboxRenewalTest, ARefusedRenewalChangesNothing) {
  struct Case {
    std::string what;
    std::vector<std::string> relays;
    std::optional<std::string> stored_epoch;
    bool nodes_refuse_records;
    std::string sentence;
  };
  // 4294967295 is the largest 32-bit epoch, so one more would wrap round to 0 and bring back keys
  // already used; the renewal has to refuse instead.
  const std::vector<Case> cases = {
      {"no node", {}, std::nullopt, false, "No hay nodos disponibles para renovar tu buzón. Inténtalo en unos minutos."},
      {"the last epoch", {"http://a", "http://b"}, "4294967295", false, "No se pudo renovar tu buzón. Inténtalo de nuevo."},
      {"no node takes the record", {"http://a", "http://b"}, std::nullopt, true,
       "No se pudo publicar tu buzón. Inténtalo en unos minutos."},
  };
  own_link(0x91, core::link_kind::permanent, false, false);
  for (const auto& c : cases) {
    env->relays = c.relays;
    if (c.stored_epoch) {
      ASSERT_TRUE(core::set_config(*store, "pchat:epoch", *c.stored_epoch));
    }
    // Only the writing of records fails; reads still work. Since `c` is captured by reference, the
    // function is set anew for each case.
    reply_for = [&](const std::string&, const NodeRequest& request) {
      return c.nodes_refuse_records && request.method == NodeMethod::Put ? NodeReply::Silent : NodeReply::Answers;
    };
    EXPECT_EQ(renew(), RenewResult(tl::unexpected(c.sentence))) << c.what;
    // Equal to what the case stored beforehand: nothing in the first and third, the last epoch in
    // the second.
    EXPECT_EQ(config("pchat:epoch"), c.stored_epoch) << c.what;
    EXPECT_EQ(links_revoked(), std::vector<bool>{false}) << c.what;
    EXPECT_FALSE(config("pchat:cleanup_epochs")) << c.what;
    EXPECT_EQ(opened_epoch("http://a", *service->inbox_keys_of_epoch(1)), std::nullopt) << c.what;
    // Clears the epoch of the second case, so that the third starts from epoch 0 again.
    ASSERT_TRUE(core::delete_config(*store, "pchat:epoch"));
  }
}

TEST_F(InboxRenewalTest, ARenewalWaitsForTheOneUnderWayAndMovesOneEpochFurther) {
  std::optional<RenewResult> renewed;
  // Declared outside the block, because the waiting renewal must live on after the guard in the
  // block is gone.
  std::optional<TaskDriver> driver;
  {
    auto locking = service->renew_lock().lock();
    std::optional<AsyncMutex::Guard> held;
    // The lock and the target are parameters and not captures: parameters are kept in the
    // coroutine frame, while the lambda object is a temporary that ends with this statement.
    TaskDriver taking(timers, p2p::boxed([](p2p::BoxFuture<AsyncMutex::Guard> lock,
                                            std::optional<AsyncMutex::Guard>& out) -> p2p::Task<void> {
                        out = co_await std::move(lock);
                      }(std::move(locking), held)));
    // The clock has not moved, so a free lock must be granted without any waiting.
    ASSERT_TRUE(held);
    driver.emplace(timers, p2p::boxed(keep_renewal_result(renew_inbox(service), renewed)));
    driver->advance(5s, 500ms);
    EXPECT_FALSE(renewed) << "waits for the lock";
    EXPECT_TRUE(node("http://a").held.empty());
    EXPECT_FALSE(config("pchat:epoch"));
  }
  // Leaving the block destroyed the guard and released the lock, and the waiting renewal can now
  // go on.
  driver->advance(5s, 500ms);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(*renewed, RenewResult(RenewOutcome{0, 1, true}));
  // Starts from the stored epoch 1 and not from the one at construction, so it reaches 2.
  EXPECT_EQ(renew(), RenewResult(RenewOutcome{0, 2, true}));
  EXPECT_EQ(config("pchat:epoch"), "2");
}

}  // namespace
}  // namespace corvetail::app::pchat
