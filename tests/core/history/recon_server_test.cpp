/*
 * Exercises how a node answers its peers' reconciliation requests: refusals, the round limit,
 * rounds followed by a fetch, several devices at once, and the row cap. The fixture stores forty
 * rows in group "g" and wires the serving state so that work runs inline; most tests then send
 * requests through one helper and inspect the outcome it returns. Where rounds are exchanged in
 * full, the test plays the asking device with its own session, feeding each reply back until no
 * next payload comes.
 */
#include "core/history/recon_server.hpp"

#include <gtest/gtest.h>

#include "core/node/sync_payload_lists.hpp"
#include "core/recon/recon_engine.hpp"
#include "core/store/messages_insert.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using recon::RefusalReason;
using testing::nth_peer;

const p2p::PeerId kOwnDevice = nth_peer(1);
const p2p::PeerId kInfra = nth_peer(2);
const p2p::PeerId kAccount = nth_peer(3);
// The account's other devices besides kOwnDevice.
const p2p::PeerId kLaptop = nth_peer(5);
const p2p::PeerId kPhone = nth_peer(6);

// The three devices that recon_facts reports as siblings; kInfra and kAccount are deliberately not
// among them.
bool own_device(const p2p::PeerId& p) { return p == kOwnDevice || p == kLaptop || p == kPhone; }

// Builds the serving node's view of its peers. Own devices all resolve to kAccount, while any
// other peer is its own account. The membership callbacks stay empty, so no test here relies on
// group membership.
RequesterFacts recon_facts() {
  return RequesterFacts{.is_sibling = own_device,
                        .is_nerve = [](const p2p::PeerId& p) { return p == kInfra; },
                        .is_bootstrap = [](const p2p::PeerId&) { return false; },
                        .account_of = [](const p2p::PeerId& p, std::uint64_t) { return own_device(p) ? kAccount : p; },
                        .own_account = kAccount,
                        .own_peer = nth_peer(4),
                        .is_member = {},
      .proves_member = {}};
}

// Leaves the round's other fields, its key included, at their defaults. A test that needs a key
// per device builds the Reconcile itself.
recon::Request round_of(Bytes payload, std::uint32_t klass = 1, Bytes scope = {'g'}) {
  recon::Reconcile round;
  round.payload = std::move(payload);
  return recon::Request{{klass, std::move(scope)}, round};
}

class ReconServerTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Gives ids m100 to m139 with timestamps 5000 to 5039. even_rows and the fetch cap test
    // rebuild the same pairs, so a change here must be made there too.
    for (int i = 0; i < 40; ++i) {
      ChatMessage m;
      m.group_id = "g";
      m.id = "m" + std::to_string(100 + i);
      m.sender_peer_id = kOwnDevice.to_bytes();
      m.timestamp = 5000 + i;
      m.text = "t";
      ASSERT_TRUE(insert_message(store(), m));
    }
    // The fixture owns the store, so the shared pointer gets a deleter that does nothing; the
    // default one would delete an object it does not own.
    serving.store = std::shared_ptr<SqliteStore>(&store(), [](SqliteStore*) {});
    serving.timers = std::make_shared<p2p::ManualTimerSource>();
    // Jobs run on the spot instead of on a worker, which lets ask return the answer as soon as the
    // serving call comes back.
    serving.permit = PreparationPermit::create([](std::function<void()> job) { job(); });
  }
  // The reply callback writes into a local by reference, so it must run before this returns.
  // Nullopt means that nothing was answered.
  std::optional<recon::Response> ask(const p2p::PeerId& who, recon::Request request, bool metered = false) {
    std::optional<recon::Response> got;
    serve_recon_request(serving, recon_facts(), who, std::move(request), metered, 100,
                        {[] { return true; }, [&](recon::Response r) { got = std::move(r); }});
    return got;
  }
  // Nullopt covers both no answer and an answer that is not a refusal.
  static std::optional<RefusalReason> reason_of(const std::optional<recon::Response>& response) {
    if (!response) return std::nullopt;
    const auto* no = std::get_if<recon::Refused>(&response->outcome);
    return no ? std::optional(no->reason) : std::nullopt;
  }

  HistoryServeState serving;
};

TEST_F(ReconServerTest, RefusalsAreAlwaysAnsweredWithTheirReason) {
  struct Case {
    const char* name;
    p2p::PeerId who;
    recon::Request request;
    bool metered;
    RefusalReason expected;
  };
  const Case cases[] = {
      {"class 2, even from an own device", kOwnDevice, round_of({1, 0}, 2), false, RefusalReason::UnknownClass},
      {"scope id that is not UTF-8", kOwnDevice, round_of({1, 0}, 1, {0xff, 0xfe}), false, RefusalReason::BadRequest},
      {"empty round", kOwnDevice, round_of({}), false, RefusalReason::BadRequest},
      {"fingerprint algorithm 2", kOwnDevice, round_of({2, 0}), false, RefusalReason::UnknownAlgorithm},
      {"unknown operation", kOwnDevice, recon::Request{{1, {'g'}}, recon::UnknownOperation{}}, false,
       RefusalReason::UnknownOperation},
      {"valid round from an infra peer", kInfra, round_of({1, 0}), false, RefusalReason::NotReconciling},
      {"metered network", kOwnDevice, round_of({1, 0}), true, RefusalReason::MeteredNetwork},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_of(ask(c.who, c.request, c.metered)), c.expected) << c.name;
  EXPECT_EQ(serving.limiters.rounds->windows_held(), 1u) << "only the metered request reached a limiter";
}

TEST_F(ReconServerTest, SixHundredAndFirstRoundOfASiblingIsOverTheLimit) {
  auto session = ReconSession::create(ReconKey{}, ReconLimits{}, false);
  const auto first = *session->start_session({});
  for (int i = 0; i < 600; ++i) ASSERT_EQ(reason_of(ask(kOwnDevice, round_of(first))), std::nullopt) << i;
  EXPECT_EQ(reason_of(ask(kOwnDevice, round_of(first))), RefusalReason::OverLimits);
}

/// Half the stored rows, as a device that lacks the other half holds them.
std::vector<ReconItem> even_rows() {
  // Takes i = 0, 2, ... 38, that is m100, m102 up to m138: twenty of the forty rows, with the
  // stored stamps.
  std::vector<ReconItem> mine;
  for (int i = 0; i < 40; i += 2) {
    const std::string id = "m" + std::to_string(100 + i);
    mine.push_back(ReconItem{static_cast<std::uint64_t>(5000 + i), Bytes(id.begin(), id.end())});
  }
  return mine;
}

TEST_F(ReconServerTest, RoundsLetASiblingFindWhatItLacksAndFetchBringsIt) {
  const auto mine = even_rows();
  auto session = ReconSession::create(ReconKey{}, ReconLimits{}, false);
  ASSERT_TRUE(session);
  std::optional<Bytes> next = *session->start_session(mine);
  // Each reply yields the next payload to send; an empty one means the session has settled and
  // need() can be read.
  while (next) {
    auto answer = ask(kOwnDevice, round_of(*next));
    ASSERT_TRUE(answer);
    const auto* reply = std::get_if<recon::ReconcileReply>(&answer->outcome);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->total, 40u);
    auto step = session->handle_reply(mine, reply->payload);
    ASSERT_TRUE(step) << step.error().display();
    next = *step;
  }
  ASSERT_EQ(session->need().size(), 20u);

  recon::Fetch fetch;
  for (const auto& item : session->need()) fetch.items.push_back(recon::Element{item.stamp, item.id});
  // No stored row has the id "no", so this item must come back as unavailable beside the twenty
  // found rows.
  fetch.items.push_back(recon::Element{1, Bytes{'n', 'o'}});
  auto fetched = ask(kOwnDevice, recon::Request{{1, {'g'}}, fetch});
  ASSERT_TRUE(fetched);
  const auto* rows = std::get_if<recon::FetchReply>(&fetched->outcome);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(unpack_messages(rows->messages_data).size(), 20u);
  EXPECT_EQ(rows->unavailable.size(), 1u);
  EXPECT_FALSE(rows->has_more);
}

// Grows across the whole run and is never reset, so readers compare its value before and after a
// call.
std::uint64_t g_served_ids = 0;

ReconItemId counted_served_id(const ReconKey& key, const ReconItem& item) {
  ++g_served_ids;
  return recon_item_id(key, item);
}

// Three devices of the account reconcile with this node at once, a round of each in turn: the
// node keeps each device's session ids apart, so each session costs it the 40 rows' ids once.
TEST_F(ReconServerTest, DevicesReconcilingAtOnceCostTheirOwnHashingOnly) {
  // Must be replaced before the first request, or the ids hashed until then would escape the
  // counter.
  serving.recon_ids = std::make_shared<ReconIdMemo>(kReconIdMemoItems, counted_served_id);
  const auto mine = even_rows();
  struct Device {
    p2p::PeerId peer;
    ReconSession session;
    std::optional<Bytes> next;
    std::uint64_t hashed = 0;
  };
  std::vector<Device> devices;
  for (const auto& peer : {kOwnDevice, kLaptop, kPhone}) {
    // The vector's size at this point gives the devices keys starting with 1, 2 and 3, so the same
    // row has to be hashed separately for each session.
    auto session = ReconSession::create(ReconKey{static_cast<std::uint8_t>(devices.size() + 1)}, ReconLimits{}, false);
    ASSERT_TRUE(session);
    auto first = session->start_session(mine);
    devices.push_back({peer, std::move(*session), std::move(*first)});
  }
  // Each pass sends one round per unfinished device, which interleaves the sessions; the loop ends
  // after a pass in which no device has a next payload.
  for (bool pending = true; pending;) {
    pending = false;
    for (auto& device : devices) {
      if (!device.next) continue;
      const auto before = g_served_ids;
      const recon::Reconcile round{device.session.key(), false, *device.next};
      auto answer = ask(device.peer, recon::Request{{1, {'g'}}, round});
      device.hashed += g_served_ids - before;
      ASSERT_TRUE(answer);
      const auto* reply = std::get_if<recon::ReconcileReply>(&answer->outcome);
      ASSERT_NE(reply, nullptr);
      auto step = device.session.handle_reply(mine, reply->payload);
      ASSERT_TRUE(step) << step.error().display();
      device.next = *step;
      pending = pending || device.next.has_value();
    }
  }
  for (const auto& device : devices) {
    // With a single round, forty hashes would prove nothing about reuse; more than one shows that
    // later rounds took the ids from the memo.
    EXPECT_GT(device.session.rounds(), 1u);
    EXPECT_EQ(device.session.need().size(), 20u);
    EXPECT_EQ(device.hashed, 40u) << device.peer.to_base58();
  }
}

TEST_F(ReconServerTest, FetchIsCutAtTheRowCap) {
  recon::Fetch fetch;
  for (int i = 0; i < 10; ++i) {
    const std::string id = "m" + std::to_string(100 + i);
    fetch.items.push_back(recon::Element{static_cast<std::uint64_t>(5000 + i), Bytes(id.begin(), id.end())});
  }
  ReconIdMemo recon_ids;
  // Called directly because ask has no parameter for caps: ten existing rows are requested under a
  // cap of four, so four come back and the answer is marked truncated.
  auto prepared = prepare_recon_answer(store(), kOwnDevice, "g", recon::Request{{1, {'g'}}, fetch}, {4, 1'000'000},
                                       served_form(store(), "g", {true, kAccount}, nullptr), recon_ids);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->rows, 4u);
  EXPECT_TRUE(prepared->truncated);
}

}  // namespace
}  // namespace corvetail::core
