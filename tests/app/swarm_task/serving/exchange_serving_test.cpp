// Store and reconciliation requests answered by a running node: node B runs the network loop
// over its main swarm and store, node A asks it over 127.0.0.1 (store operations through a
// store client, as the private chat sends them) and reads what comes back.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>

#include "app/network_task/network_task.hpp"
#include "app/state/network/device_certificate_check.hpp"
#include "app/swarm_task/serving/store_serving.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "core/history/recon_server.hpp"
#include "core/node/device_certificate.hpp"
#include "core/node/store_client.hpp"
#include "core/node/store_server_gate.hpp"
#include "core/recon/recon_engine.hpp"
#include "core/store/messages_insert.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/spawn.hpp"
#include "tests/core/node/store_wire_vectors.hpp"

namespace corvetail::app::swarm_task {
namespace {

namespace recon = core::recon;
using examples::SwarmNode;

constexpr const char* kGroup = "g-recon";
// B's clock stands still at this second, so the ages of messages, signatures and certificates are
// exact.
constexpr std::int64_t kNow = 1'700'000'000;

// The fields depend only on the arguments, so a row that has crossed the network can be compared
// whole with the one in `held`.
core::ChatMessage stored_message(std::string id, std::int64_t timestamp) {
  core::ChatMessage message;
  message.id = std::move(id);
  message.group_id = kGroup;
  message.sender_peer_id = Bytes(38, 0x11);
  message.sender_name = "Ana";
  message.timestamp = timestamp;
  message.text = "hola " + message.id;
  return message;
}

// Both nodes run on one io context in the test's thread. A is driven by hand through drive_until,
// while B runs inside the spawned network loop, which makes progress whenever the same context is
// driven. The tests steer B through what its context shares with the fixture: the sibling flag,
// the device registry and the table of connected peers.
class ExchangeServing : public ::testing::Test {
 protected:
  void SetUp() override {
    core::NodeFlags serving = core::desktop_node_flags();
    // Only B is started with the store server switched on; A keeps its default flags, since it
    // only asks.
    serving.store_server = true;
    ASSERT_TRUE(a.start(io, network_key));
    ASSERT_TRUE(b.start(io, network_key, serving));
    for (const auto& message : held) ASSERT_TRUE(core::insert_message(*b.participant.store, message));
    // B has to be listening before its swarm is handed to the loop, because A needs the real
    // address to dial.
    auto address = examples::listen_on_loopback(io, b);
    ASSERT_TRUE(address) << address.error().message;
    b_address = *address;

    auto context = std::make_shared<SwarmTaskContext>();
    context->store = b.participant.store;
    context->own_peer_id = b.participant.peer_id_bytes;
    // The flag is read at each call, not copied, so a test can change whether A counts as a
    // sibling after the loop has started.
    context->is_sibling_device = [this](const p2p::PeerId& peer) { return a_is_sibling && peer == *a.id; };
    context->now_seconds = [] { return kNow; };
    context->device_registry = devices;
    auto [tx, rx] = p2p::channel<SwarmCommand>(16);
    commands.emplace(std::move(tx));
    auto [events_tx, events_rx] = p2p::unbounded_channel<NetLoopEvent>();
    // The loop writes to the fixture's own `connected` table, which lets a test look at it without
    // sending a command.
    loop.emplace(timers, std::move(rx), std::move(events_rx), main_loop_swarm(*b.swarm, timers, context, LoopSwarmCells{nullptr, connected}),
                 NetworkLoopShared{});
    // The task keeps a pointer to the fixture and runs the loop stored in it, so it must not be
    // driven once the fixture is gone.
    p2p::spawn_fn(io, [this](p2p::Context& cx) { return loop->run(cx); });
    // From here on B's swarm is the loop's: A dials it and waits for the connection.
    ASSERT_TRUE(a.swarm->dial(p2p::dial_opts::DialOpts::peer(*b.id, {*address})));
    // Only A is passed in, as B advances through its spawned task. This waits for A's view of the
    // connection; B's loop may learn of it a little later.
    ASSERT_TRUE(examples::drive_until(io, {&a}, [&] { return a.connected.contains(*b.id); }));
  }

  /// A store operation sent to B through a store client, as A's private chat would send it.
  std::optional<core::StoreCallResult> ask_store(core::store_wire::StoreOp op) {
    // The one-hour limit is measured on the manual timers, which no test here advances, so it
    // cannot expire. A missing answer shows up as drive_until giving up instead.
    auto call = p2p::boxed(core::store_client_call(std::move(op), std::chrono::hours(1), store_clients,
                                                   core::StoreNode{*b.id, {b_address}}, timers));
    std::optional<core::StoreCallResult> result;
    // Nothing waits for this waker: the condition polls the call again on every turn of
    // drive_until.
    p2p::CountingWaker waker;
    auto cx = waker.context();
    const bool came = examples::drive_until(io, {&a}, [&] {
      auto polled = call->poll(cx);
      // Taking the result ends the polling, since the condition is true from then on and a
      // finished call must not be polled again.
      if (polled.is_ready()) result = polled.take();
      return result.has_value();
    });
    EXPECT_TRUE(came) << "no answer";
    // Two layers come back: the optional is empty when no answer came, and the result inside tells
    // whether the call itself succeeded.
    return result;
  }

  /// A's request on member M, and B's answer as A received it.
  template <core::NodeMember M, class Request>
  auto ask(Request request) {
    auto& slot = a.swarm->behaviour().member<M>();
    auto& member = *slot.inner();
    using Event = typename std::decay_t<decltype(member)>::ToSwarmEvent;
    using Response = typename std::decay_t<decltype(member)>::Response;
    member.send_request(*b.id, std::move(request));
    std::optional<Response> response;
    const bool came = examples::drive_until(io, {&a}, [&] {
      // Every queued event is removed, including those of other members, and the answer is not
      // matched to a request id. Requests therefore have to be made one at a time, or one call
      // could take or discard another's answer.
      while (!a.other_events.empty()) {
        auto event = std::move(a.other_events.front());
        a.other_events.pop_front();
        // Three filters follow: the event must belong to member M, be a message and not a failure
        // or other notice, and carry a response and not a request.
        auto* mine = std::get_if<core::MemberEvent<M, Event>>(&event.value);
        auto* message = mine ? std::get_if<typename Event::Message>(&mine->event.value) : nullptr;
        if (!message) continue;
        using Exchanged = std::decay_t<decltype(message->message)>;
        if (auto* answer = std::get_if<typename Exchanged::Response>(&message->message.value)) {
          response = answer->response;
        }
      }
      return response.has_value();
    });
    EXPECT_TRUE(came) << "no answer";
    return response;
  }

  examples::LoopbackDialing loopback;
  // It is declared before the nodes, the store clients and the loop that work on it, so it is
  // destroyed after them.
  asio::io_context io;
  // The nodes and the store clients share this private-network key; with different keys their
  // connections could not be set up.
  const p2p::PnetKey network_key = examples::example_network_key(0x5e);
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  SwarmNode a, b;
  // SetUp overwrites this with the address B really listens on.
  p2p::Multiaddr b_address = *p2p::Multiaddr::parse("/ip4/127.0.0.1/tcp/1");
  // The registry's clock stays at zero and its connections use real timers, unlike the calls in
  // ask_store, which go by the manual ones.
  std::shared_ptr<core::StoreClientRegistry> store_clients = std::make_shared<core::StoreClientRegistry>(
      [] { return std::uint64_t{0}; }, core::store_client_starter(io, p2p::asio_timer_source(io), network_key, false));
  bool a_is_sibling = true;
  // This reads B's key pair while the fixture is being built, before SetUp, so `b` has to be
  // declared above it.
  std::shared_ptr<SharedDeviceRegistry> devices = std::make_shared<SharedDeviceRegistry>(p2p::PeerId::from_public_key(b.participant.keypair.public_key()));
  // The stamps rise with the ids, so ordering by either gives the same sequence; the tests pick
  // rows by their index here.
  const std::vector<core::ChatMessage> held = {stored_message("m-1", kNow - 30), stored_message("m-2", kNow - 20),
                                               stored_message("m-3", kNow - 10)};
  // It has to come before `connected`, which is built from it.
  PeersDirty peers_dirty = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ConnectedPeers> connected = std::make_shared<ConnectedPeers>(peers_dirty);
  std::optional<SwarmCommandSender> commands;
  std::optional<NetworkLoop> loop;
};

// Two kinds of refusal are told apart. An operation that passes the check but is not served comes
// back as Refused with NotServed, whereas one that fails the check comes back as an Answer with a
// status and an error text.
TEST_F(ExchangeServing, StoreRequestsAreCheckedThenServed) {
  using namespace core::store_wire;
  const auto owner = p2p::Keypair::generate_ed25519();
  struct Case {
    const char* what;
    StoreOp op;
    StoreReply expected;
  };
  const Case cases[] = {
      {"hello", Hello{}, HelloReply{false, false}},
      {"signed now", core::testing::signed_op(IndexGet{core::testing::kAddr, {}}, owner, kNow),
       Refused::because(RefuseReason::NotServed)},
      {"anonymous post", InboxPost{core::testing::kAddr, Bytes{1, 2, 3}}, Refused::because(RefuseReason::NotServed)},
  };
  for (const auto& c : cases) {
    auto reply = ask_store(c.op);
    // The first test asks whether an answer came, the second whether the call succeeded; only then
    // may both layers be unwrapped.
    ASSERT_TRUE(reply && *reply) << c.what;
    EXPECT_EQ(**reply, c.expected) << c.what;
  }
  // Refusals carry the status and the reason of the refusal check.
  const StoreOp refused[] = {
      core::testing::signed_op(IndexGet{core::testing::kAddr, {}}, owner, kNow - 660),
      IndexGet{core::testing::kAddr, core::testing::owner()},
  };
  for (const auto& op : refused) {
    auto reply = ask_store(op);
    ASSERT_TRUE(reply && *reply);
    auto* answer = std::get_if<Answer>(&**reply);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->status, kUnauthorizedStatus);
    EXPECT_FALSE(answer->error.empty());
  }
}

TEST_F(ExchangeServing, AnOwnDeviceLearnsWhatItLacksAndFetchesIt) {
  // A holds one of B's three messages: the round tells it which two it lacks.
  const core::ReconKey key{7, 7, 7};
  auto session = core::ReconSession::create(key, {}, false);
  ASSERT_TRUE(session);
  // An item is a message's timestamp with its id, so A has to use the stamp B stored for m-2;
  // another stamp would make it a different item.
  const std::vector<core::ReconItem> mine = {{static_cast<std::uint64_t>(kNow - 20), to_bytes("m-2")}};
  auto first = session->start_session(mine);
  ASSERT_TRUE(first);
  std::optional<Bytes> message = *first;
  // Each reply from B yields either the next message to send or nothing, which ends the exchange.
  // The session gathers what A lacks along the way.
  while (message) {
    auto reply = ask<core::NodeMember::Recon>(recon::Request{recon::group_scope(to_bytes(kGroup)),
                                                             recon::Reconcile{key, false, *message}});
    ASSERT_TRUE(reply);
    auto* round = std::get_if<recon::ReconcileReply>(&reply->outcome);
    ASSERT_NE(round, nullptr);
    // The total counts all that B holds in the group, three, and not just the two that differ.
    EXPECT_EQ(round->total, held.size());
    auto next = session->handle_reply(mine, round->payload);
    ASSERT_TRUE(next);
    message = *next;
  }
  const std::set<core::ReconItem> lacking = {{static_cast<std::uint64_t>(kNow - 30), to_bytes("m-1")},
                                             {static_cast<std::uint64_t>(kNow - 10), to_bytes("m-3")}};
  EXPECT_EQ(session->need(), lacking);

  recon::Fetch fetch;
  for (const auto& item : lacking) fetch.items.push_back({item.stamp, item.id});
  // This id is held nowhere. It has to come back as unavailable without spoiling the other two,
  // and it goes last so that `items.back()` finds it below.
  fetch.items.push_back({static_cast<std::uint64_t>(kNow), to_bytes("m-absent")});
  auto fetched = ask<core::NodeMember::Recon>(recon::Request{recon::group_scope(to_bytes(kGroup)), fetch});
  ASSERT_TRUE(fetched);
  auto* rows = std::get_if<recon::FetchReply>(&fetched->outcome);
  ASSERT_NE(rows, nullptr);
  auto messages = recon::decode_rows(rows->messages_data, fetch.items.size());
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 2u);
  // The rows follow the order of the request, which came from a sorted set: m-1 at kNow - 30, then
  // m-3 at kNow - 10.
  EXPECT_EQ((*messages)[0], held[0]);
  EXPECT_EQ((*messages)[1], held[2]);
  EXPECT_EQ(rows->unavailable, (std::vector<recon::Element>{fetch.items.back()}));
  EXPECT_FALSE(rows->has_more);
}

TEST_F(ExchangeServing, RefusedReconciliationsCarryTheirCode) {
  const auto scope = recon::group_scope(to_bytes(kGroup));
  // A well-formed round, the accepted algorithm's byte and a zero; the cases below spoil one thing
  // at a time.
  const recon::Reconcile round{{}, false, Bytes{core::kReconFingerprintAlgorithm, 0}};
  struct Case {
    const char* what;
    recon::Request request;
    bool sibling;
    recon::RefusalReason reason;
  };
  // The first five ask as a sibling, so their refusal can only come from the request itself. The
  // last two are well formed and are refused for who asks. The bytes 0xff 0xfe never occur in
  // valid UTF-8, which makes that scope id no text.
  const Case cases[] = {
      {"another class, even from an own device", {{2, to_bytes(kGroup)}, round}, true,
       recon::RefusalReason::UnknownClass},
      {"a scope id that is no text", {{1, Bytes{0xff, 0xfe}}, round}, true, recon::RefusalReason::BadRequest},
      {"another fingerprint algorithm", {scope, recon::Reconcile{{}, false, Bytes{2}}}, true,
       recon::RefusalReason::UnknownAlgorithm},
      {"an empty round", {scope, recon::Reconcile{{}, false, {}}}, true, recon::RefusalReason::BadRequest},
      {"an unknown operation", {scope, recon::UnknownOperation{}}, true, recon::RefusalReason::UnknownOperation},
      {"a valid round from another account", {scope, round}, false, recon::RefusalReason::NotReconciling},
      {"a fetch from another account", {scope, recon::Fetch{{{1, to_bytes("m-1")}}}}, false,
       recon::RefusalReason::NotReconciling},
  };
  for (const auto& c : cases) {
    // This has to be set before asking, as B consults it while serving the request.
    a_is_sibling = c.sibling;
    // What cannot travel is checked without the network.
    if (std::holds_alternative<recon::UnknownOperation>(c.request.op)) {
      EXPECT_EQ(core::check_recon_request(c.request), c.reason) << c.what;
      continue;
    }
    const auto answer = ask<core::NodeMember::Recon>(c.request);
    ASSERT_TRUE(answer) << c.what;
    auto* refusal = std::get_if<recon::Refused>(&answer->outcome);
    ASSERT_NE(refusal, nullptr) << c.what;
    EXPECT_EQ(refusal->reason, c.reason) << c.what;
  }
}

TEST_F(ExchangeServing, ADeviceWhoseCertificateNamesTheAccountIsServedAsOwn) {
  // A runs under a key of its own: only its certificate in the registry makes it B's device.
  a_is_sibling = false;
  // The same request is sent before and after the certificate is recorded, so nothing else can
  // explain the change from refusal to rows.
  const recon::Request fetch{recon::group_scope(to_bytes(kGroup)), recon::Fetch{{{kNow - 30, to_bytes("m-1")}}}};
  auto before = ask<core::NodeMember::Recon>(fetch);
  ASSERT_TRUE(before);
  ASSERT_TRUE(std::holds_alternative<recon::Refused>(before->outcome));

  // B's account key issues it for A's key pair, and it is recorded under A's peer id, the one B
  // sees on the connection.
  auto certificate = core::issue_device_certificate(b.participant.keypair, a.participant.keypair, kNow);
  ASSERT_TRUE(certificate) << certificate.error().message;
  {
    // The block releases the lock before the next request, during which B's loop consults this
    // same registry.
    std::lock_guard lock(devices->mutex);
    ASSERT_TRUE(devices->registry.record(*a.id, *certificate, kNow));
  }
  auto after = ask<core::NodeMember::Recon>(fetch);
  ASSERT_TRUE(after);
  auto* rows = std::get_if<recon::FetchReply>(&after->outcome);
  ASSERT_NE(rows, nullptr) << "an own device's fetch was refused";
  auto messages = recon::decode_rows(rows->messages_data, 1);
  ASSERT_TRUE(messages);
  EXPECT_EQ(*messages, (std::vector<core::ChatMessage>{held[0]}));
}

TEST_F(ExchangeServing, TheLoopTellsItsConnectedPeers) {
  // The loop takes commands before swarm events, so it may be asked before it has seen the
  // connection come up: ask until the answer names A.
  std::optional<std::vector<p2p::PeerId>> peers;
  std::optional<p2p::OneshotReceiver<std::vector<p2p::PeerId>>> asking;
  p2p::CountingWaker waker;
  auto cx = waker.context();
  ASSERT_TRUE(examples::drive_until(io, {&a}, [&] {
    // At most one question is open: a new one is sent only after the last was answered, so the
    // command channel does not fill up while waiting.
    if (!asking) {
      auto [reply, answer] = p2p::oneshot<std::vector<p2p::PeerId>>();
      EXPECT_TRUE(commands->try_send(SwarmCommand{command::GetConnectedPeers{std::move(reply)}}));
      asking.emplace(std::move(answer));
    }
    auto polled = asking->poll(cx);
    if (polled.is_pending()) return false;
    peers = polled.take();
    // The receiver is spent once it has answered. Clearing it makes the next turn ask again if the
    // list was empty or the reply was dropped.
    asking.reset();
    return peers && !peers->empty();
  })) << "the loop never named a connected peer";
  EXPECT_EQ(*peers, std::vector<p2p::PeerId>{*a.id});
  // The same table feeds the peer count, and its change raised the feed's flag.
  EXPECT_EQ(connected->count(), 1u);
  // The table was built with this flag, so the loop's change to one is visible through the other.
  EXPECT_TRUE(peers_dirty->load());
}

}  // namespace
}  // namespace corvetail::app::swarm_task
