/*
 * Tests the composite node behaviour, which runs many protocol members as one and leaves some out
 * according to flags. The fixture builds nodes on manual timers, with a discovery member that sees
 * no interface and a fresh relay client. The tests then play the swarm's part: they call the
 * connection hooks, send notifications through a notifier and poll for commands. Member order runs
 * through most of the checks, since it governs notification, offered protocols and which queued
 * output leaves first. Traffic between the node and its connection handlers carries a label that
 * tells which member it belongs to.
 */
#include "core/node/node_behaviour.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "../../p2p/swarm/swarm_notifications.hpp"
#include "core/node/gossip_message_id.hpp"
#include "core/node/node_behaviour_protocols.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::core {
namespace {

using p2p::ConnectionId;
using p2p::Multiaddr;
using p2p::PeerId;
namespace proto = p2p::proto;

/// No interface ever comes up, so discovery opens no socket.
class SilentWatcher final : public p2p::IfWatcher {
 public:
  // Leaves the context unused, so no waker is registered here and the wake counts checked by the
  // tests cannot come from this watcher.
  p2p::Poll<p2p::IoResult<p2p::IfEvent>> poll_next(p2p::Context&) override { return p2p::pending; }
};

// public_addressing stays at its default, and the offered-protocol test expects no hash table
// protocol from a node built with these flags.
NodeFlags every_switch_on() {
  NodeFlags flags;
  flags.relay_server = flags.nerve_sync = flags.lethe_query = flags.recon = flags.store_server = true;
  return flags;
}

// Relies on the defaults leaving the five switched members off. The tests also expect
// CircuitRoutes to be absent with these flags, which makes six absent members in all.
NodeFlags every_optional_member_off() {
  NodeFlags flags;
  flags.public_addressing = true;
  return flags;
}

class NodeBehaviourTest : public ::testing::Test {
 protected:
  NodeBehaviour build(const NodeFlags& flags, SwarmProfile profile = {}) {
    // Each call makes a new runtime and relay client, so one test can build several nodes in turn.
    // They all share the fixture's key, peer id and timer source.
    auto built = build_node_behaviour(local, keypair, flags, profile, std::nullopt, runtime(), relay_client());
    EXPECT_TRUE(built);
    return std::move(*built);
  }

  NodeBehaviourRuntime runtime() {
    // The factory holds its own copy of the shared timer pointer and not the fixture's address, so
    // it stays usable when it is copied into the runtime.
    auto mdns = [timers = timers](const PeerId& local_peer) -> p2p::IoResult<p2p::MdnsBehaviour> {
      // Refuses to start a task for an interface. The watcher reports none, so a node that still
      // needed one would get an error and not a socket.
      auto no_tasks = [](const p2p::IpAddress&, const p2p::InterfaceShared&, p2p::Sender<p2p::DiscoveredEntry>)
          -> p2p::IoResult<std::shared_ptr<p2p::InterfaceTask>> {
        return tl::unexpected(p2p::IoError(p2p::IoErrorKind::Unsupported, "no interfaces here"));
      };
      return p2p::MdnsBehaviour(p2p::MdnsConfig{}, local_peer, std::make_unique<SilentWatcher>(), timers, no_tasks);
    };
    return NodeBehaviourRuntime{timers, mdns};
  }

  /// The relay client's behaviour half; its transport half stays with the fixture.
  p2p::relay::client::Behaviour relay_client() {
    auto parts = p2p::relay::client::new_client(local, timers);
    // Nodes are locals of the test bodies and are destroyed before this vector, so each transport
    // half outlives the node that holds its other half.
    relay_transports.push_back(std::move(parts.transport));
    return std::move(parts.behaviour);
  }

  // Just asks for the handler. A test that needs the members to know about the connection must
  // send the established notification itself.
  NodeConnectionHandler inbound_handler(NodeBehaviour& node, ConnectionId id, const PeerId& peer) {
    auto handler = node.handle_established_inbound_connection(id, peer, listen_addr, remote_addr);
    EXPECT_TRUE(handler);
    return std::move(*handler);
  }

  // Polls once and turns pending into an empty optional, so `while (poll(node))` drains whatever
  // is queued. All polls share one waker, so its count adds up over a test and has to be compared
  // with an earlier reading.
  std::optional<NodeBehaviour::Command> poll(NodeBehaviour& node) {
    p2p::Context cx = waker.context();
    auto polled = node.poll(cx);
    if (polled.is_pending()) return std::nullopt;
    return polled.take();
  }

  /// The member a labelled command is for.
  static NodeMember label_of(NodeConnectionHandler::FromBehaviour command) {
    NodeMember member{};
    // The visitor gets the label as an index and ignores the payload; member_at turns the index
    // back into a member.
    auto find = [&](auto index, auto&&) { member = member_at(index); };
    node_labels::visit<kNodeMemberCount>(std::move(command), find);
    return member;
  }

  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  p2p::Keypair keypair = p2p::Keypair::generate_ed25519();
  // Must be declared after keypair: members are initialised in declaration order, and this one
  // reads the public key.
  PeerId local = PeerId::from_public_key(keypair.public_key());
  std::vector<std::unique_ptr<p2p::relay::client::ClientTransport>> relay_transports;
  PeerId peer = PeerId::random();
  Multiaddr listen_addr = *Multiaddr::parse("/ip4/127.0.0.1/tcp/4001");
  Multiaddr remote_addr = *Multiaddr::parse("/ip4/127.0.0.1/tcp/5002");
  p2p::CountingWaker waker;
};

TEST_F(NodeBehaviourTest, NotificationsReachThePresentMembersInMemberOrder) {
  struct Case {
    const char* what;
    NodeFlags flags;
    std::vector<NodeMember> absent;
  };
  const Case cases[] = {
      {"every switch on", every_switch_on(), {}},
      {"every optional member off",
       every_optional_member_off(),
       {NodeMember::RelayServer, NodeMember::LetheQuery, NodeMember::NerveSync, NodeMember::Recon, NodeMember::Store,
        NodeMember::CircuitRoutes}},
  };
  for (const auto& c : cases) {
    NodeBehaviour node = build(c.flags);
    std::vector<NodeMember> expected;
    for (std::size_t i = 0; i < kNodeMemberCount; ++i) {
      const NodeMember m = member_at(i);
      // Ping is skipped because notified_members does not list it, although both nodes have it.
      // With all switches on, the other 25 of the 26 members remain; taking away the six absent
      // ones leaves 19.
      if (m != NodeMember::Ping && std::find(c.absent.begin(), c.absent.end(), m) == c.absent.end()) {
        expected.push_back(m);
      }
    }
    EXPECT_EQ(node.notified_members(), expected) << c.what;
    EXPECT_EQ(node.notified_members().size(), c.absent.empty() ? 25u : 19u) << c.what;
    for (auto m : c.absent) EXPECT_FALSE(node.is_present(m)) << member_name(m);
  }
}

TEST_F(NodeBehaviourTest, PollAsksEveryPresentMemberUpToTheDialBudget) {
  NodeBehaviour node = build(every_optional_member_off());
  const auto polled = node.polled_members();
  ASSERT_FALSE(polled.empty());
  EXPECT_EQ(polled.front(), NodeMember::Gossipsub);
  EXPECT_EQ(polled.back(), NodeMember::DialBudget);
  EXPECT_EQ(std::count(polled.begin(), polled.end(), NodeMember::Store), 0);
  // The count falls by five and not six because CircuitRoutes, the sixth absent member, is not
  // among the 24 that polling asks.
  EXPECT_EQ(polled.size(), 19u);  // 24 asked members less the five optional ones
  EXPECT_FALSE(poll(node)) << "a fresh node has nothing to say";
  EXPECT_EQ(waker.count(), 0) << "and asks to be polled again only when something changes";
}

TEST_F(NodeBehaviourTest, GossipsubRunsWithTheNodeSettings) {
  NodeBehaviour node = build(desktop_node_flags());
  const auto& config = node.gossipsub().config();
  p2p::gossipsub::GossipMessage message{PeerId::random(), to_bytes("same bytes"), 3, p2p::gossipsub::TopicHash{"t"}};
  // Shows that the node's own id function was installed: the config must give the same id as
  // gossip_message_id for the same message.
  EXPECT_EQ(config.message_id(message), gossip_message_id(message));
  EXPECT_EQ(config.max_transmission_size(), 1'048'576u);
  // The mesh settings have to stay in order: outbound minimum 0, low 1, target 2, high 4.
  // Gossipsub adds peers to a mesh that falls below the low mark and prunes one that grows past
  // the high mark, in both cases back towards the target.
  EXPECT_EQ(config.mesh_n(), 2u);
  EXPECT_EQ(config.mesh_n_low(), 1u);
  EXPECT_EQ(config.mesh_n_high(), 4u);
  EXPECT_EQ(config.mesh_outbound_min(), 0u);
  EXPECT_EQ(config.gossip_min_peers(), 1u);
  EXPECT_EQ(config.validation_mode(), p2p::gossipsub::ValidationMode::RequireSignature);
}

TEST_F(NodeBehaviourTest, DiscoveryThatCannotStartFailsTheBuild) {
  // Starts from the working runtime and replaces discovery alone, so the failure can come from
  // nowhere else. Its text must reach the caller unchanged.
  NodeBehaviourRuntime broken = runtime();
  broken.mdns = [](const PeerId&) -> p2p::IoResult<p2p::MdnsBehaviour> {
    return tl::unexpected(p2p::IoError(p2p::IoErrorKind::Other, "netlink socket refused"));
  };
  auto built =
      build_node_behaviour(local, keypair, desktop_node_flags(), SwarmProfile{}, std::nullopt, broken, relay_client());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().to_string(), "netlink socket refused");
}

TEST_F(NodeBehaviourTest, FanOutReachesLimitsAndCircuitRoutes) {
  NodeBehaviour node = build(desktop_node_flags());
  ASSERT_NE(node.circuit_routes(), nullptr);
  const PeerId relay = PeerId::random();
  const Multiaddr prefix = listen_addr.with(proto::P2p{relay}).with(proto::P2pCircuit{});
  // The announced address ends with this node's own id, but the stored route stops at the circuit
  // part. That lets one route serve any target, whose id is appended at dial time.
  p2p::testing::notifier(node).new_listen_addr(prefix.with(proto::P2p{local}));
  EXPECT_EQ(node.circuit_routes()->routes(), std::set<Multiaddr>{prefix});

  // 32 pending dials fill the limits; a failed one gives its slot back.
  std::vector<ConnectionId> dials;
  for (int i = 0; i < 32; ++i) {
    // The ids are kept because a later failure has to name one of the dials that are still
    // pending.
    dials.push_back(ConnectionId::next());
    ASSERT_TRUE(node.handle_pending_outbound_connection(dials.back(), std::nullopt, {}, p2p::Endpoint::Dialer));
  }
  ASSERT_FALSE(node.handle_pending_outbound_connection(ConnectionId::next(), std::nullopt, {}, p2p::Endpoint::Dialer));
  p2p::DialError aborted = p2p::DialError::Aborted{};
  p2p::testing::notifier(node).dial_failure(dials[0], std::nullopt, aborted);
  EXPECT_TRUE(node.handle_pending_outbound_connection(ConnectionId::next(), std::nullopt, {}, p2p::Endpoint::Dialer));
}

TEST_F(NodeBehaviourTest, ExtraDialAddressesComeLastFromCircuitRoutes) {
  NodeBehaviour node = build(desktop_node_flags());
  const PeerId relay = PeerId::random();
  const Multiaddr prefix = listen_addr.with(proto::P2p{relay}).with(proto::P2pCircuit{});
  p2p::testing::notifier(node).new_listen_addr(prefix);

  auto to_peer = node.handle_pending_outbound_connection(ConnectionId::next(), peer, {}, p2p::Endpoint::Dialer);
  ASSERT_TRUE(to_peer);
  // No addresses were passed in and the relay was announced once, so the single result is the
  // stored prefix with the dialled peer's id at its end.
  EXPECT_EQ(*to_peer, std::vector<Multiaddr>{prefix.with(proto::P2p{peer})});

  // The relay cannot be reached through its own circuit, so its route is left out when the relay
  // itself is dialled.
  auto to_relay = node.handle_pending_outbound_connection(ConnectionId::next(), relay, {}, p2p::Endpoint::Dialer);
  ASSERT_TRUE(to_relay);
  EXPECT_TRUE(to_relay->empty());

  // Without a known peer there is no id to put at the end of the prefix, so the dial is allowed
  // but gains no address.
  auto no_peer = node.handle_pending_outbound_connection(ConnectionId::next(), std::nullopt, {}, p2p::Endpoint::Dialer);
  ASSERT_TRUE(no_peer);
  EXPECT_TRUE(no_peer->empty());

  // The same peer got a circuit address above. Once it counts as a priority peer it gets none, and
  // the new predicate already applies to the next dial on the running node.
  node.circuit_routes()->set_priority([&](const PeerId& p) { return p == peer; });
  auto to_priority = node.handle_pending_outbound_connection(ConnectionId::next(), peer, {}, p2p::Endpoint::Dialer);
  ASSERT_TRUE(to_priority);
  EXPECT_TRUE(to_priority->empty());
}

TEST_F(NodeBehaviourTest, RefusalDropsTheAddressesGatheredSoFar) {
  SwarmProfile profile;
  // A limit of 0 refuses even the first dial.
  profile.max_pending_outgoing = 0;
  NodeBehaviour node = build(desktop_node_flags(), profile);
  // Gives CircuitRoutes an address it could offer for this peer, so the dial has something to lose
  // when the limits refuse it.
  p2p::testing::notifier(node).new_listen_addr(listen_addr.with(proto::P2p{PeerId::random()}).with(proto::P2pCircuit{}));
  auto refused = node.handle_pending_outbound_connection(ConnectionId::next(), peer, {}, p2p::Endpoint::Dialer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().inner.message,
            "connection limit exceeded: at most 0 pending outgoing connections are allowed");
}

TEST_F(NodeBehaviourTest, DialBudgetRefusesBeforeTheLimitsAreAsked) {
  SwarmProfile profile;
  // Up to four slots may be held back, but the number in force also depends on the priority peers
  // that are still unconnected, here one.
  profile.priority_reserve = 4;
  NodeBehaviour node = build(desktop_node_flags(), profile);
  const PeerId infrastructure = PeerId::random();
  node.dial_budget().set_priority([&](const PeerId& p) { return p == infrastructure; });
  auto dial = [&](const std::optional<PeerId>& to) {
    return node.handle_pending_outbound_connection(ConnectionId::next(), to, {}, p2p::Endpoint::Dialer);
  };
  ASSERT_TRUE(dial(infrastructure));  // a priority peer not yet connected holds one slot back
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(dial(PeerId::random()));
  // 32 dials are pending, which the limits would refuse too: the budget's refusal comes first.
  auto refused = dial(PeerId::random());
  ASSERT_FALSE(refused);
  // The text says that 31 non-priority dials are pending, with a cap of 31 and a reserve of 1. The
  // cap is the 32 outgoing slots less the one held back, and the infrastructure dial is not
  // counted among the 31.
  EXPECT_EQ(refused.error().inner.message,
            "hueco de marcado reservado a la infraestructura (31 pendientes no prioritarios, tope 31, reserva 1)");
}

TEST_F(NodeBehaviourTest, OnlyLimitsJudgePendingInbound) {
  NodeBehaviour node = build(desktop_node_flags());
  // Puts eight connections on each address: 0 to 7 share the last octet 1, and 56 to 63 share 8.
  // No address goes past its own limit of eight, so the total of 64 is what fills up.
  auto from = [](int n) { return *Multiaddr::parse("/ip4/10.0.0." + std::to_string(n / 8 + 1) + "/tcp/5002"); };
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(node.handle_pending_inbound_connection(ConnectionId::next(), listen_addr, from(i)));
  }
  // This address has nothing pending yet, so the refusal can come from the total alone.
  auto refused = node.handle_pending_inbound_connection(ConnectionId::next(), listen_addr, remote_addr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().inner.message,
            "connection limit exceeded: at most 64 pending incoming connections are allowed");
}

TEST_F(NodeBehaviourTest, OneAddressGetsEightPendingInbound) {
  NodeBehaviour node = build(desktop_node_flags());
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(node.handle_pending_inbound_connection(ConnectionId::next(), listen_addr, remote_addr));
  }
  // Just 8 of the 64 total slots are taken, so this refusal comes from the per-address limit.
  auto refused = node.handle_pending_inbound_connection(ConnectionId::next(), listen_addr, remote_addr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().inner.message,
            "connection limit exceeded: at most 8 pending incoming connections from one IP address are allowed");
}

TEST_F(NodeBehaviourTest, EstablishedConnectionRefusedByLimitsGetsNoHandler) {
  NodeBehaviour node = build(desktop_node_flags());
  for (int i = 0; i < 256; ++i) {
    const ConnectionId id = ConnectionId::next();
    // A different peer each time, so the 256 connections fill the overall count and do not pile up
    // on one peer.
    const PeerId other = PeerId::random();
    ASSERT_TRUE(node.handle_established_inbound_connection(id, other, listen_addr, remote_addr));
    // The handler hook comes first and the established notification second, the order in which a
    // swarm reports a new connection.
    p2p::testing::notifier(node).established(id, other, false);
  }
  auto refused = node.handle_established_inbound_connection(ConnectionId::next(), peer, listen_addr, remote_addr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().inner.message,
            "connection limit exceeded: at most 256 established incoming connections are allowed");
}

TEST_F(NodeBehaviourTest, RequestResponseTableFollowsTheSwitches) {
  const NodeFlags desktop = desktop_node_flags();
  std::vector<std::string> answered;
  // Reads the static table and not a built node: a row counts if its member is present under the
  // flags, and a protocol counts as answered unless its support is outbound only.
  for (const auto& row : node_request_response_table()) {
    if (!member_present(row.member, desktop)) continue;
    for (const auto& [protocol, support] : request_response_protocols(row)) {
      if (support != ProtocolSupport::Outbound) answered.emplace_back(protocol.as_str());
    }
  }
  // Requires exactly one match, so a name claimed by two rows fails just as a missing one does.
  auto answers = [&](const char* name) { return std::count(answered.begin(), answered.end(), name) == 1; };
  EXPECT_EQ(answered.size(), 12u);  // the nine always-present members, two lethe-query names, recon
  EXPECT_TRUE(answers("/crvt3/lethe-query/1.0.0"));
  EXPECT_TRUE(answers("/crvt3/lethe-query/1.1.0"));
  EXPECT_TRUE(answers("/crvt3/recon/1.0.0"));
  EXPECT_FALSE(answers("/crvt3/nerve-sync/1.0.0"));
  EXPECT_FALSE(answers("/crvt3/store/1.0.0"));

  const auto& lethe = request_response_settings(NodeMember::LetheQuery);
  const auto lethe_protocols = request_response_protocols(lethe);
  ASSERT_EQ(lethe_protocols.size(), 2u);
  EXPECT_EQ(lethe_protocols[0].first.as_str(), "/crvt3/lethe-query/1.0.0");
  EXPECT_EQ(lethe_protocols[1].first.as_str(), "/crvt3/lethe-query/1.1.0");
  EXPECT_EQ(request_response_config(lethe).request_timeout, std::chrono::seconds(10));

  EXPECT_TRUE(member_present(NodeMember::LetheQuery, desktop));
  EXPECT_TRUE(member_present(NodeMember::Recon, desktop));
  EXPECT_FALSE(member_present(NodeMember::NerveSync, desktop));
  EXPECT_FALSE(member_present(NodeMember::Store, desktop));
  EXPECT_FALSE(member_present(NodeMember::RelayServer, desktop));

  const auto& store = request_response_settings(NodeMember::Store);
  EXPECT_EQ(store.support, ProtocolSupport::Inbound) << "the main swarm only answers store requests";
  EXPECT_EQ(request_response_config(store).max_concurrent_streams, 8u);
  EXPECT_EQ(request_response_config(request_response_settings(NodeMember::Recon)).max_concurrent_streams, 8u);
  EXPECT_EQ(request_response_config(request_response_settings(NodeMember::NerveSync)).request_timeout,
            std::chrono::seconds(300));
}

TEST_F(NodeBehaviourTest, ConnectionOffersTheBuiltProtocolsInMemberOrder) {
  // On a direct connection the relay client takes the circuits a relay announces, right after
  // identify; hole punching offers nothing there.
  const std::vector<std::string> always = {
      "/crvt3/meshsub/1.1.0",    "/crvt3/meshsub/1.0.0",   "/ipfs/id/1.0.0",           "/ipfs/id/push/1.0.0",
      "/crvt3/circuit/relay/0.2.0/stop",
      "/crvt3/autonat/1.0.0",    "/crvt3/ping/1.0.0",      "/crvt3/alive/1.0.0",       "/crvt3/media/1.0.0",
      "/crvt3/media/2.0.0",      "/crvt3/sync/1.0.0",      "/crvt3/thumbs/1.0.0",      "/crvt3/repl-query/1.0.0",
      "/crvt3/dir-sync/1.0.0",   "/crvt3/pin-request/1.0.0", "/crvt3/media-digest/1.0.0", "/crvt3/held/1.0.0"};
  auto desktop = always;
  desktop.insert(desktop.end(), {"/crvt3/lethe-query/1.0.0", "/crvt3/lethe-query/1.1.0", "/crvt3/recon/1.0.0"});
  auto every_switch = always;
  every_switch.insert(every_switch.end(), {"/crvt3/lethe-query/1.0.0", "/crvt3/lethe-query/1.1.0", "/crvt3/nerve-sync/1.0.0",
                                           "/crvt3/recon/1.0.0", "/crvt3/store/1.0.0"});
  // A relay serves reservations and circuits right after the relay client.
  every_switch.insert(every_switch.begin() + 5, "/crvt3/circuit/relay/0.2.0/hop");
  // With public addresses the hash table serves, so its protocol is offered after gossip's.
  auto public_server = always;
  // Position 2 lies between the two gossip names and identify.
  public_server.insert(public_server.begin() + 2, "/crvt3/kad/1.0.0");
  struct Case {
    const char* what;
    NodeFlags flags;
    std::vector<std::string> offered;
  };
  for (const auto& c : {Case{"desktop", desktop_node_flags(), desktop},
                        Case{"every switch on", every_switch_on(), every_switch},
                        Case{"every optional member off", every_optional_member_off(), public_server}}) {
    NodeBehaviour node = build(c.flags);
    NodeConnectionHandler handler = inbound_handler(node, ConnectionId::next(), peer);
    // The names are gathered in two ways, from the composed listen upgrade and by a walk through
    // the members. Both must match the same list, including its order.
    EXPECT_EQ(p2p::upgrade_protocol_names(handler.listen_protocol().upgrade), c.offered) << c.what;
    EXPECT_EQ(p2p::listen_protocol_names(handler), c.offered) << c.what << ": names walked through the members";
    // An accessor gives null for a member that was switched off, so callers have to check it
    // before use.
    EXPECT_EQ(node.lethe_query() != nullptr, c.flags.lethe_query) << c.what;
    EXPECT_EQ(node.nerve_sync() != nullptr, c.flags.nerve_sync) << c.what;
    EXPECT_EQ(node.recon() != nullptr, c.flags.recon) << c.what;
    EXPECT_EQ(node.store() != nullptr, c.flags.store_server) << c.what;
  }
}

TEST_F(NodeBehaviourTest, ComposedHandlerHandsACommandToItsMember) {
  NodeBehaviour node = build(desktop_node_flags());
  NodeConnectionHandler handler = inbound_handler(node, ConnectionId::next(), peer);
  auto sync = p2p::StreamProtocol::try_from_owned("/crvt3/sync/1.0.0");
  ASSERT_TRUE(sync);
  p2p::request_response::OutboundRequest<HistorySyncRequest> request{{5}, HistorySyncRequest{"g", 1}, {*sync}};
  // The label is fixed at compile time from the member's index and picks which member's handler
  // receives the command.
  handler.on_behaviour_event(label_command_at<member_index(NodeMember::HistorySync)>(std::move(request)));

  // Other members may open their own streams first; one request offers the sync protocol alone.
  std::vector<std::vector<std::string>> offers;
  p2p::Context cx = waker.context();
  // The bound makes a handler that keeps producing events end in a failed check and not in an
  // endless loop.
  for (int i = 0; i < 20; ++i) {
    auto polled = handler.poll(cx);
    if (polled.is_pending()) break;
    auto event = polled.take();
    using Event = p2p::HandlerEventOf<NodeConnectionHandler>;
    if (auto* stream = std::get_if<Event::OutboundStreamRequest>(&event.value)) {
      offers.push_back(p2p::upgrade_protocol_names(stream->offer.upgrade));
    }
  }
  // Whole lists are compared, so an offer that mixed the sync protocol with other names would not
  // count.
  EXPECT_EQ(std::count(offers.begin(), offers.end(), std::vector<std::string>{"/crvt3/sync/1.0.0"}), 1);

  auto closing = handler.poll_close(cx);
  ASSERT_TRUE(closing.is_ready());
  EXPECT_FALSE(closing.take().has_value()) << "nothing is handed over while the connection closes";
}

TEST_F(NodeBehaviourTest, HandlerEventsReachTheirMemberAndLeaveInMemberOrder) {
  NodeBehaviour node = build(desktop_node_flags());
  const ConnectionId first = ConnectionId::next();
  const ConnectionId second = ConnectionId::next();
  // The returned handlers are dropped at once; the calls matter for what the node's members learn
  // about the two connections.
  inbound_handler(node, first, peer);
  inbound_handler(node, second, peer);
  p2p::testing::notifier(node).established(first, peer, false);
  p2p::testing::notifier(node).established(second, peer, true);
  // Drains what the members say about new connections, so that the commands read later stem from
  // the events handed in below.
  while (poll(node)) {
  }

  using SyncEvent = HistorySyncHandler::ToBehaviour;
  // The receiving half stays in scope until the test ends, so the request keeps a waiting listener
  // throughout.
  auto [channel, answer] = p2p::oneshot<HistorySyncResponse>();
  node.on_connection_handler_event(peer, first,
                                   label_event_at<member_index(NodeMember::HistorySync)>(SyncEvent(
                                       SyncEvent::RequestReceived{{41}, HistorySyncRequest{"g", 1}, std::move(channel)})));
  const p2p::ping::PingResult rtt = std::chrono::milliseconds(5);
  // The ping result of the second connection goes in before that of the first, and both leave in
  // that order: inside one member, arrival order holds.
  node.on_connection_handler_event(peer, second, label_event_at<member_index(NodeMember::Ping)>(rtt));
  node.on_connection_handler_event(peer, first,
                                   label_event_at<member_index(NodeMember::Ping)>(p2p::ping::PingResult(
                                       tl::unexpected(p2p::ping::PingFailure::timeout()))));
  // A member without a connection handler of its own takes the event and nothing comes of it.
  node.on_connection_handler_event(peer, first, label_event_at<member_index(NodeMember::Mdns)>(p2p::Infallible{}));

  // Ping (member 9) wins over history sync (member 13) until its queue is empty.
  std::vector<NodeMember> order;
  std::vector<ConnectionId> ping_connections;
  while (auto command = poll(node)) {
    auto* generated = std::get_if<NodeBehaviour::Command::GenerateEvent>(&command->value);
    ASSERT_NE(generated, nullptr);
    std::visit(
        [&](auto& e) {
          order.push_back(e.member);
          // The member is a compile-time constant, so the connection field is read just for ping
          // events and the other event types need not have one.
          if constexpr (e.member == NodeMember::Ping) ping_connections.push_back(e.event.connection);
        },
        generated->event.value);
  }
  // History sync's event went in first but leaves last, because member order decides between
  // members. The Mdns event adds nothing to the list.
  EXPECT_EQ(order, (std::vector<NodeMember>{NodeMember::Ping, NodeMember::Ping, NodeMember::HistorySync}));
  EXPECT_EQ(ping_connections, (std::vector<ConnectionId>{second, first}));
}

TEST_F(NodeBehaviourTest, MemberCommandsForHandlersCarryTheMemberLabel) {
  NodeBehaviour node = build(desktop_node_flags());
  const ConnectionId id = ConnectionId::next();
  auto handler = node.handle_established_outbound_connection(id, peer, remote_addr, p2p::Endpoint::Dialer,
                                                             p2p::PortUse::Reuse);
  ASSERT_TRUE(handler);
  p2p::testing::notifier(node).established(id, peer, true);
  while (poll(node)) {
  }
  // Taken after the drain, so the comparison covers one idle poll. A node that woke itself while
  // idle would be polled again without end.
  const int wakes = waker.count();
  EXPECT_FALSE(poll(node));
  EXPECT_EQ(waker.count(), wakes) << "a connected node with nothing to say does not wake itself";

  node.identify().push_identity(std::vector<PeerId>{peer});
  node.history_sync().send_request(peer, HistorySyncRequest{"group", 7});
  std::vector<NodeMember> labels;
  while (auto command = poll(node)) {
    auto* notify = std::get_if<NodeBehaviour::Command::NotifyHandler>(&command->value);
    // Nothing but handler commands may appear here, since the events of the new connection were
    // drained earlier.
    ASSERT_NE(notify, nullptr);
    EXPECT_EQ(notify->peer_id, peer);
    labels.push_back(label_of(std::move(notify->event)));
  }
  // Identify stands before HistorySync in member order, so its command leaves first, and each
  // label names the member that queued the command.
  EXPECT_EQ(labels, (std::vector<NodeMember>{NodeMember::Identify, NodeMember::HistorySync}));
}

}  // namespace
}  // namespace corvetail::core
