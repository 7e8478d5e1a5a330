// The handling of peer and connection events over a recording swarm: identify admission and
// routing-table upkeep with real identify records, LAN discovery, connections opening and
// closing, failed dials with the relay fallback, liveness and listen addresses. Time is the
// test's own: every handler gets its instant.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/downloads/sources/park_lift.hpp"
#include "app/node_lists/bootstrap_list.hpp"
#include "app/program/log_text.hpp"
#include "app/state/media/media_wishes.hpp"
#include "app/state/network/dead_addresses.hpp"
#include "app/swarm_task/connections/peer_events.hpp"
#include "core/node/device_certificate.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/swarm_task/fake_swarm_port.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;
using testing::addr;
using testing::FakeSwarmPort;
using testing::new_peer;

// Lies well past the clock's zero, so a time taken from it cannot be confused with a
// default-constructed instant. The tests pass offsets from it to scope().
const p2p::Instant kStart = p2p::Instant{} + 1000h;
constexpr const char* kOwnProtocolVersion = "/crvt3/id/1.0.0";

std::string events_read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A peer whose id really derives from its key, as the identify record carries both. The key pair
// must stay declared before the peer id: members are initialised in declaration order, and the id
// is computed from the key.
struct Identity {
  p2p::Keypair keypair = p2p::Keypair::generate_ed25519();
  p2p::PeerId peer = p2p::PeerId::from_public_key(keypair.public_key());

  /// The identify record such a peer sends, as the identify protocol decodes it.
  p2p::identify::PeerIdentified record(std::string protocol_version, std::string agent,
                                       std::vector<std::string> protocols, std::vector<std::string> listen,
                                       std::string observed = "") const {
    // The lists start empty and are filled below, because addresses and protocol names have to be
    // parsed from text first.
    p2p::identify::Info info{.public_key = keypair.public_key(),
                             .protocol_version = std::move(protocol_version),
                             .agent_version = std::move(agent),
                             .listen_addrs = {},
                             .protocols = {},
                             .observed_addr = {}};
    for (auto& text : listen) info.listen_addrs.push_back(addr(text));
    // The parse result is dereferenced unchecked, so callers must pass well-formed protocol names.
    for (auto& name : protocols) info.protocols.push_back(*p2p::StreamProtocol::try_from_owned(std::move(name)));
    if (!observed.empty()) info.observed_addr = addr(observed);
    // Each record takes a fresh connection id from the generator, unrelated to the small ids the
    // tests write into peer_links by hand.
    return {p2p::ConnectionId::next(), peer, std::move(info)};
  }
};

class PeerEventsTest : public ::testing::Test {
 protected:
  PeerEventsTest() {
    state.env.data_folder = folder.path();
    state.env.events = events;
    state.env.timers = timers;
    // Background tasks are collected and not run, so tests can count what a handler started
    // without its later effects mixing into the checks.
    state.env.spawn = [this](p2p::BoxFuture<void> task) { spawned.push_back(std::move(task)); };
    // The wall clock stands still at this second. The registry's last_seen, the age of an
    // announcement and the issue time of a device certificate are all measured against it.
    state.env.unix_now = [] { return std::int64_t{1700000000}; };
  }
  // Only the instant differs between calls; swarm and state carry over, so several handler calls
  // in one test build on each other.
  PeerEventScope scope(p2p::Duration after = {}) { return {swarm, state, kStart + after}; }

  // count is the number of connections to the peer including this one: 1 for the first, 2 when
  // another is already open. The handler takes it as given, so a test opening a second connection
  // has to pass 2 itself.
  p2p::swarm_event::ConnectionEstablished established(const p2p::PeerId& peer, std::uint64_t id, const std::string& remote,
                                                      std::uint32_t count = 1) {
    return {peer, p2p::ConnectionId{id},
            p2p::ConnectedPoint(p2p::ConnectedPoint::Dialer{addr(remote), p2p::Endpoint::Dialer, p2p::PortUse::Reuse}),
            count, std::nullopt, {}};
  }
  // remaining is what is left after this close. Zero, the default, means the last connection went,
  // which is what triggers the clean-up of the peer's records.
  p2p::swarm_event::ConnectionClosed closed(const p2p::PeerId& peer, std::uint64_t id, const std::string& remote,
                                            std::uint32_t remaining = 0) {
    return {peer, p2p::ConnectionId{id},
            p2p::ConnectedPoint(p2p::ConnectedPoint::Dialer{addr(remote), p2p::Endpoint::Dialer, p2p::PortUse::Reuse}),
            remaining, std::nullopt};
  }
  // The pointer leads into the strategies vector, so it holds only until a handler adds or removes
  // lines; look the line up again after each event. An absent line gives null, which the tests use
  // to check removal.
  const ReachabilityStrategy* status_line(const std::string& name) {
    for (const auto& line : state.connection_status->record.strategies) {
      if (line.name == name) return &line;
    }
    return nullptr;
  }

  corvetail::testing::TempFolder folder;
  p2p::testing::LogCapture log;
  std::shared_ptr<testing::RecordingEvents> events = std::make_shared<testing::RecordingEvents>();
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::vector<p2p::BoxFuture<void>> spawned;
  FakeSwarmPort swarm;
  PeerState state;
};

// --- identify -------------------------------------------------------------------------------

TEST_F(PeerEventsTest, ForeignPeerIsCutOffUnlessItIsAKnownRelay) {
  Identity foreign;
  // The protocol version alone decides here: the peer offers the right Kademlia protocol and a
  // public address, and is still removed, disconnected and remembered as filtered.
  handle_peer_identified(scope(), foreign.record("/ipfs/0.1.0", "kubo", {"/crvt3/kad/1.0.0"}, {"/ip4/203.0.113.5/tcp/1"}));
  EXPECT_EQ(swarm.removed_peers, std::vector{foreign.peer});
  EXPECT_EQ(swarm.disconnected, std::vector{foreign.peer});
  EXPECT_TRUE(state.filtered_peers.contains(foreign.peer));
  EXPECT_TRUE(swarm.routes.empty()) << "no step after the filter runs";

  Identity relay;
  // Membership in relay_server_peers has to be set before the identify arrives, as it is what
  // exempts a peer with a foreign protocol version from the filter.
  state.relay_server_peers->insert(relay.peer);
  handle_peer_identified(scope(), relay.record("/other/1", "relay", {"/crvt3/kad/1.0.0"}, {"/ip4/203.0.113.6/tcp/1"}));
  EXPECT_FALSE(state.filtered_peers.contains(relay.peer));
  EXPECT_EQ(swarm.routes[relay.peer], std::set<std::string>{"/ip4/203.0.113.6/tcp/1"});
}

TEST_F(PeerEventsTest, TheFilteredSetIsEmptiedWhenFull) {
  // Fills the set exactly to its capacity, so the next foreign peer is the one that meets a full
  // set. The old entries go all at once and only the newcomer remains, which bounds the memory; a
  // forgotten foreign peer is filtered again when it next identifies.
  for (std::size_t i = 0; i < kFilteredPeersCapacity; ++i) state.filtered_peers.insert(new_peer());
  Identity foreign;
  handle_peer_identified(scope(), foreign.record("/ipfs/0.1.0", "kubo", {}, {}));
  EXPECT_EQ(state.filtered_peers, std::set{foreign.peer});
}

TEST_F(PeerEventsTest, RoutingTableGetsOnlyAdmissibleAddressesOfKademliaPeers) {
  Identity desktop;
  // The public address is routed and the loopback one left out, since loopback would lead any
  // other node back to itself.
  handle_peer_identified(scope(), desktop.record(kOwnProtocolVersion, "corvetail-desktop/1.0", {"/crvt3/kad/1.0.0"},
                                                 {"/ip4/203.0.113.5/tcp/4001", "/ip4/127.0.0.1/tcp/4001"}));
  EXPECT_EQ(swarm.routes[desktop.peer], std::set<std::string>{"/ip4/203.0.113.5/tcp/4001"});
  EXPECT_TRUE(state.desktop_peers->contains(desktop.peer));
  // exchange reads the flag and lowers it in one step. Without the lowering, the check after the
  // second identify would see the flag from the first.
  EXPECT_TRUE(state.desktop_peers_changed->exchange(false));

  // The earlier public route does not survive this record. An identify that leaves no admissible
  // address takes the peer out of the table, rather than keeping what was learned before.
  handle_peer_identified(scope(), desktop.record(kOwnProtocolVersion, "corvetail-desktop/1.0", {"/crvt3/kad/1.0.0"},
                                                 {"/ip4/127.0.0.1/tcp/4001"}));
  EXPECT_FALSE(swarm.routes.contains(desktop.peer)) << "only rejected addresses: the peer leaves the table";
  EXPECT_FALSE(state.desktop_peers_changed->load()) << "a second identify of a known desktop peer";

  Identity no_kad;
  // The address would be admissible, but without the Kademlia protocol the peer is of no use for
  // routing, so it is removed and not added.
  handle_peer_identified(scope(), no_kad.record(kOwnProtocolVersion, "x", {}, {"/ip4/203.0.113.7/tcp/1"}));
  EXPECT_FALSE(swarm.routes.contains(no_kad.peer));
  EXPECT_EQ(swarm.removed_peers.back(), no_kad.peer);
}

TEST_F(PeerEventsTest, LanUpgradeDialsOnlyPrivateListenAddressesOfPeersNotOnTheLanYet) {
  Identity peer;
  // A direct link over a public address does not count as being on the LAN, so the upgrade is
  // still wanted for this peer.
  state.peer_links[peer.peer][p2p::ConnectionId{1}] = {"DIRECT:/ip4/203.0.113.5/tcp/1", kStart};
  handle_peer_identified(scope(), peer.record(kOwnProtocolVersion, "x", {},
                                              {"/ip4/192.168.1.4/tcp/1", "/ip4/203.0.113.5/tcp/1", "/ip4/127.0.0.1/tcp/1"}));
  ASSERT_EQ(swarm.lan_dials.size(), 1u);
  EXPECT_EQ(swarm.lan_dials[0].addresses, std::vector{addr("/ip4/192.168.1.4/tcp/1")});
  // The peer already has a link, so a condition that required it to be disconnected would prevent
  // the upgrade.
  EXPECT_EQ(swarm.lan_dials[0].condition, p2p::PeerCondition::NotDialing);

  // The label now names a private address, which is how the handler sees that the peer is reached
  // over the LAN. The number of dials must stay at one.
  state.peer_links[peer.peer][p2p::ConnectionId{2}] = {"DIRECT:/ip4/192.168.1.4/tcp/1", kStart};
  handle_peer_identified(scope(), peer.record(kOwnProtocolVersion, "x", {}, {"/ip4/192.168.1.4/tcp/1"}));
  EXPECT_EQ(swarm.lan_dials.size(), 1u) << "already on the LAN";

  Identity relay;
  state.relay_server_peers->insert(relay.peer);
  handle_peer_identified(scope(), relay.record(kOwnProtocolVersion, "x", {}, {"/ip4/192.168.1.9/tcp/1"}));
  EXPECT_EQ(swarm.lan_dials.size(), 1u) << "relay servers are never LAN-upgraded";
}

TEST_F(PeerEventsTest, RelayServerIsRecordedOnceAndListenedThrough) {
  Identity relay;
  // Starting at 2 tells one decrement from two: the first identify brings it to 1, and a second
  // decrement would bring it to 0. The connection was counted as direct before identify showed it
  // to belong to a relay server.
  state.connection_status->record.direct_connections = 2;
  // Loopback and private addresses come first on purpose: the base must be the first usable public
  // TCP address, not the first in the list. Its peer suffix is cut off for the saved base and put
  // back when the circuit address is built.
  const auto record = relay.record(kOwnProtocolVersion, "relay", {"/crvt3/circuit/relay/0.2.0/hop"},
                                   {"/ip4/127.0.0.1/tcp/4001", "/ip4/10.0.0.2/tcp/4001",
                                    "/ip4/198.51.100.7/tcp/4001/p2p/" + relay.peer.to_base58()});
  // The same record twice stands for a relay that identifies again on a live connection. The
  // count, the bootstrap entry and the circuit listener must each change only once.
  handle_peer_identified(scope(), record);
  handle_peer_identified(scope(), record);
  const auto& status = state.connection_status->record;
  EXPECT_EQ(status.direct_connections, 1u) << "counted down once, for the first identify only";
  EXPECT_TRUE(status.relay_active);
  ASSERT_EQ(status.bootstrap_entries.size(), 1u);
  EXPECT_EQ(status.bootstrap_entries[0].status, "ok");
  EXPECT_EQ(state.relay_server_info->base, "/ip4/198.51.100.7/tcp/4001");
  ASSERT_EQ(swarm.listened.size(), 1u) << "one circuit listener";
  EXPECT_EQ(swarm.listened[0].to_string(), "/ip4/198.51.100.7/tcp/4001/p2p/" + relay.peer.to_base58() + "/p2p-circuit");
  EXPECT_EQ(status_line("Relay Reservation")->status, "ok");

  Identity private_relay;
  // One address is TCP but private, the other public but UDP, so neither qualifies. The relay
  // still counts as working, hence the status line stays ok without a new listener.
  handle_peer_identified(scope(), private_relay.record(kOwnProtocolVersion, "relay", {"/crvt3/circuit/relay/0.2.0/hop"},
                                                       {"/ip4/10.0.0.3/tcp/4001", "/ip4/203.0.113.8/udp/1/quic-v1"}));
  EXPECT_EQ(swarm.listened.size(), 1u) << "no public TCP address: no circuit listener";
  EXPECT_EQ(status_line("Circuit Relay v2")->status, "ok");
}

TEST_F(PeerEventsTest, ObservedAddressesBecomeExternalAddresses) {
  // Port 4001 is the yardstick: an observed address with the port we listen on is taken as stable,
  // while other ports on that IP are treated as ephemeral mappings.
  swarm.listening = {addr("/ip4/0.0.0.0/tcp/4001")};
  Identity peer;
  auto observe = [&](const std::string& observed) {
    handle_peer_identified(scope(), peer.record(kOwnProtocolVersion, "x", {}, {}, observed));
  };
  observe("/ip4/203.0.113.5/tcp/4001");
  EXPECT_TRUE(swarm.external.contains(addr("/ip4/203.0.113.5/tcp/4001"))) << "stable";
  // Two ephemeral ports on one IP: 52999 takes the place of 52311, which is withdrawn. The stable
  // address on port 4001 is not among the withdrawn ones, so the replacement touches only its
  // ephemeral predecessor.
  observe("/ip4/203.0.113.5/tcp/52311");
  observe("/ip4/203.0.113.5/tcp/52999");
  EXPECT_EQ(swarm.withdrawn, std::vector{addr("/ip4/203.0.113.5/tcp/52311")});
  EXPECT_TRUE(swarm.external.contains(addr("/ip4/203.0.113.5/tcp/52999")));
  EXPECT_EQ(log.lines_with("Replacing ephemeral external address").size(), 1u);
  observe("/ip4/203.0.113.5/tcp/52999");
  // One line for adding the first ephemeral address and one for replacing it make two. The
  // repeated observation must leave that sum unchanged, or every identify from a peer would write
  // another line.
  EXPECT_EQ(log.lines_with("Replacing ephemeral").size() + log.lines_with("(ephemeral)").size(), 2u)
      << "the same observation again logs nothing";
  // A private address is of no use to peers outside the LAN, so it is not offered as external.
  observe("/ip4/192.168.1.4/tcp/4001");
  EXPECT_FALSE(swarm.external.contains(addr("/ip4/192.168.1.4/tcp/4001")));
  // This circuit address stops at the relay and names no target behind it, so it does not describe
  // our own address and is rejected with a log line.
  observe("/ip4/198.51.100.7/tcp/4001/p2p/" + new_peer().to_base58() + "/p2p-circuit");
  EXPECT_EQ(log.lines_with("Rejected malformed observed_addr").size(), 1u);
  observe("/dns4/node.example.org/tcp/4001");
  EXPECT_TRUE(swarm.external.contains(addr("/dns4/node.example.org/tcp/4001")));
  EXPECT_EQ(status_line("External Address")->detail, "IP publica: /dns4/node.example.org/tcp/4001");
}

TEST_F(PeerEventsTest, NerveIsAnnouncedOncePerRun) {
  Identity nerve;
  // The nerve-sync protocol in the record is what marks the peer as a Nerve node. The payload of
  // the event is the number of Nerve nodes, as text.
  const auto record = nerve.record(kOwnProtocolVersion, "nerve", {"/crvt3/nerve-sync/1.0.0"}, {});
  handle_peer_identified(scope(), record);
  handle_peer_identified(scope(), record);
  EXPECT_TRUE(state.nerve_peers->contains(nerve.peer));
  EXPECT_EQ(events->payloads("nerve-discovered"), std::vector<std::string>{"1"});
  ASSERT_EQ(state.nerve_list->entries({nerve.peer}).size(), 1u) << "entered once";
  const auto entry = state.nerve_list->entries({nerve.peer}).front();
  const auto id = nerve.peer.to_base58();
  EXPECT_EQ(entry.peer_id, id);
  // The short form keeps the first eight and the last four characters of the id with three dots
  // between them.
  EXPECT_EQ(entry.peer_id_short, id.substr(0, 8) + "..." + id.substr(id.size() - 4));
  EXPECT_TRUE(entry.connected);
}

// The history catch-up follows the throttle: the first identify, then again only after the
// Nerve lost its last connection (and never twice within ten seconds).
TEST_F(PeerEventsTest, IdentifyingANerveCatchesUpFromItAsTheThrottleAllows) {
  Identity nerve;
  std::vector<std::pair<p2p::PeerId, bool>> asked;
  // The hook stands for the history request and records its arguments, so the test sees both when
  // a catch-up is asked for and whether the peer counted as new.
  state.nerve_catch_up = [&](const p2p::PeerId& peer, bool is_new) { asked.emplace_back(peer, is_new); };
  const auto record = nerve.record(kOwnProtocolVersion, "nerve", {"/crvt3/nerve-sync/1.0.0"}, {});
  handle_peer_identified(scope(), record);
  // Thirty seconds is longer than the ten-second spacing, yet nothing is asked: time alone does
  // not reopen the throttle while the Nerve has kept its connection.
  handle_peer_identified(scope(30s), record);
  EXPECT_EQ(asked, (std::vector<std::pair<p2p::PeerId, bool>>{{nerve.peer, true}}));
  // Zero remaining connections reopens the throttle. The identify at 60 s then asks again, this
  // time with false, since the peer is already known.
  handle_connection_closed(scope(31s), closed(nerve.peer, 3, "/ip4/203.0.113.30/tcp/1", 0));
  handle_peer_identified(scope(60s), record);
  EXPECT_EQ(asked, (std::vector<std::pair<p2p::PeerId, bool>>{{nerve.peer, true}, {nerve.peer, false}}));
}

// --- mDNS -----------------------------------------------------------------------------------

TEST_F(PeerEventsTest, LanPeersAreDialledDirectlyAndOnlyTrustedOnesRouted) {
  const auto trusted = new_peer();
  const auto stranger = new_peer();
  const auto direct = new_peer();
  // Being a known desktop peer is what earns a route here. An mDNS announcement by itself only
  // leads to a dial, so the stranger stays out of the routing table.
  state.desktop_peers->insert(trusted);
  state.peer_links[direct][p2p::ConnectionId{7}] = {"DIRECT:/ip4/192.168.1.8/tcp/1", kStart};
  const auto circuit = "/ip4/198.51.100.7/tcp/1/p2p/" + new_peer().to_base58() + "/p2p-circuit";
  // Five announcements for three peers: the trusted peer has a direct and a circuit address, the
  // stranger has TCP and QUIC, and the third is already linked. The handler must group them by
  // peer, which gives two dials and not five.
  handle_mdns_event(scope(), {p2p::MdnsEvent::Kind::Discovered,
                              {{trusted, addr("/ip4/192.168.1.4/tcp/1")},
                               {trusted, addr(circuit)},
                               {stranger, addr("/ip4/192.168.1.5/tcp/1")},
                               {stranger, addr("/ip4/192.168.1.5/udp/1/quic-v1")},
                               {direct, addr("/ip4/192.168.1.8/tcp/1")}}});
  // The circuit address is good enough for the table even though it is left out of the LAN dial,
  // which is meant to reach the peer without a relay.
  EXPECT_EQ(swarm.routes[trusted], (std::set<std::string>{"/ip4/192.168.1.4/tcp/1", circuit}));
  EXPECT_FALSE(swarm.routes.contains(stranger));
  ASSERT_EQ(swarm.lan_dials.size(), 2u) << "one dial per peer, none for a peer already linked directly";
  for (const auto& dial : swarm.lan_dials) {
    EXPECT_EQ(dial.condition, p2p::PeerCondition::Always);
    EXPECT_EQ(dial.addresses.size(), dial.peer == stranger ? 2u : 1u) << "the circuit address is never dialled";
  }
  // The linked peer is noted as a LAN peer even though no dial was made for it. Presence on the
  // LAN and the need to dial are kept apart.
  EXPECT_TRUE(state.lan_peers->contains(direct));
  // Expiry removes just the peer it names; the others found in the same announcement stay.
  handle_mdns_event(scope(), {p2p::MdnsEvent::Kind::Expired, {{direct, addr("/ip4/192.168.1.8/tcp/1")}}});
  EXPECT_FALSE(state.lan_peers->contains(direct));
  EXPECT_TRUE(state.lan_peers->contains(stranger));
}

// --- connections ----------------------------------------------------------------------------

TEST_F(PeerEventsTest, FilteredPeerIsClosedAtOnce) {
  const auto peer = new_peer();
  state.filtered_peers.insert(peer);
  // The connection is refused by its id before anything is recorded, so there are no counts, links
  // or status lines for the later close event to undo.
  handle_connection_established(scope(), established(peer, 3, "/ip4/203.0.113.5/tcp/1"));
  EXPECT_EQ(swarm.closed, std::vector{p2p::ConnectionId{3}});
  EXPECT_FALSE(state.connected_peers->contains(peer));
  EXPECT_TRUE(state.peer_links.empty());
}

TEST_F(PeerEventsTest, ConnectionsAreCountedByKindAndRecordedPerPeer) {
  const auto peer = new_peer();
  {
    // Three failures give the handler something to reset. The inner block releases the mutex
    // before the handler runs, because the handler changes the same health records.
    std::lock_guard lock(state.peer_health->mutex);
    for (int i = 0; i < 3; ++i) record_dial_failure(state.peer_health->at(peer), kStart);
  }
  handle_connection_established(scope(), established(peer, 1, "/ip4/203.0.113.5/tcp/1"));
  // The p2p-circuit part in the remote address is what makes this connection a relayed one. The
  // link label is the kind, a colon and the full address, and the pruning of duplicates later
  // judges links by such labels.
  const auto relayed = "/ip4/198.51.100.7/tcp/1/p2p/" + new_peer().to_base58() + "/p2p-circuit/p2p/" + peer.to_base58();
  handle_connection_established(scope(), established(peer, 2, relayed, 2));
  // A reference, so the checks after the two closes below read the current counters and not a copy
  // from this point.
  const auto& record = state.connection_status->record;
  EXPECT_EQ(record.direct_connections, 1u);
  EXPECT_EQ(record.relay_connections, 1u);
  EXPECT_TRUE(record.relay_active);
  EXPECT_EQ(state.peer_links[peer].size(), 2u);
  EXPECT_EQ(state.peer_links[peer][p2p::ConnectionId{2}].label, "RELAY:" + relayed);
  EXPECT_EQ(state.peer_health->find(peer)->consecutive, 0u);
  EXPECT_TRUE(status_line("DIRECT → " + peer_id_short(peer)));
  // Two connections were opened but one task was started: the relayed one adds none.
  EXPECT_EQ(spawned.size(), 1u) << "the public direct connection starts the known-peer persistence";

  // One connection remains, so the peer stays connected. Only the second close, with none
  // remaining, takes it out of connected_peers and drops its links.
  handle_connection_closed(scope(), closed(peer, 1, "/ip4/203.0.113.5/tcp/1", 1));
  EXPECT_TRUE(state.connected_peers->contains(peer));
  handle_connection_closed(scope(), closed(peer, 2, relayed, 0));
  EXPECT_FALSE(state.connected_peers->contains(peer));
  EXPECT_FALSE(state.peer_links.contains(peer));
  EXPECT_EQ(record.relay_connections, 0u);
}

// Over QUIC anyone can mint peer ids: a line per stranger would grow the status list for good.
TEST_F(PeerEventsTest, PeerStatusLinesLeaveWithTheLastConnectionAndAreCapped) {
  // A line for a feature, placed before any peer line, to show that neither the cap nor the
  // clean-up of peer lines touches it.
  set_connection_status(*state.connection_status, "AutoNAT", "pending", "Detectando NAT...");
  const auto peer = new_peer();
  const auto relayed = "/ip4/198.51.100.7/tcp/1/p2p/" + new_peer().to_base58() + "/p2p-circuit/p2p/" + peer.to_base58();
  handle_connection_established(scope(), established(peer, 1, "/ip4/203.0.113.5/udp/1/quic-v1"));
  handle_connection_established(scope(), established(peer, 2, relayed, 2));
  // Lines are removed per peer, not per connection: the direct link is gone, but its line stays
  // until the relayed one closes too, and then both leave together.
  handle_connection_closed(scope(), closed(peer, 1, "/ip4/203.0.113.5/udp/1/quic-v1", 1));
  EXPECT_TRUE(status_line("DIRECT → " + peer_id_short(peer))) << "the peer is still connected";
  EXPECT_TRUE(status_line("RELAY → " + peer_id_short(peer)));
  handle_connection_closed(scope(), closed(peer, 2, relayed, 0));
  EXPECT_FALSE(status_line("DIRECT → " + peer_id_short(peer)));
  EXPECT_FALSE(status_line("RELAY → " + peer_id_short(peer)));

  std::vector<p2p::PeerId> strangers;
  // Each stranger opens one connection and keeps it, so the lines can only be held down by the
  // cap, not by closes. Ids start at 10 to stay clear of the two used above.
  for (std::uint64_t i = 0; i < 3000; ++i) {
    strangers.push_back(new_peer());
    handle_connection_established(scope(), established(strangers.back(), 10 + i, "/ip4/192.168.1.9/udp/4001/quic-v1"));
  }
  const auto& lines = state.connection_status->record.strategies;
  // The extra one is the AutoNAT line, which does not count against the cap on peer lines.
  ASSERT_EQ(lines.size(), kMaxEndpointLines + 1);
  EXPECT_EQ(lines.front().name, "AutoNAT") << "feature lines keep their place";
  EXPECT_EQ(lines.back().name, "DIRECT → " + peer_id_short(strangers.back()));
  EXPECT_FALSE(status_line("DIRECT → " + peer_id_short(strangers.front()))) << "the oldest lines went first";

  // Most of these peers may have lost their line to the cap already. Closing them must cope with
  // the missing line and still clear the rest, so only the feature line is left.
  for (std::uint64_t i = 0; i < strangers.size(); ++i) {
    handle_connection_closed(scope(), closed(strangers[i], 10 + i, "/ip4/192.168.1.9/udp/4001/quic-v1"));
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.front().name, "AutoNAT");
}

// A peer can repeat the same event at will; the log keeps a bounded number of its lines.
TEST_F(PeerEventsTest, AStormOfOnePeersEventsWritesABoundedNumberOfLines) {
  // Runs the event the given number of times, then bounds the lines from both sides. The lower
  // bound matters: if the wording of a log line changed, the search would find none and an upper
  // bound alone would still pass.
  const auto storm = [&](int rounds, auto&& event, const std::string& line, std::size_t budget) {
    for (int i = 0; i < rounds; ++i) event(i);
    const auto written = log.lines_with(line).size();
    EXPECT_GE(written, 1u) << line;
    EXPECT_LE(written, budget) << line;
  };
  const auto flooder = addr("/ip4/203.0.113.9/udp/4001/quic-v1");
  storm(
      600,
      [&](int i) {
        // Each round has a new connection id but the same remote address. The budget must
        // therefore not hang on the id, or 600 attempts would write 600 lines.
        handle_incoming_connection_error({p2p::ConnectionId{static_cast<std::uint64_t>(i)}, addr("/ip4/0.0.0.0/udp/1"),
                                          flooder, p2p::ListenError::Aborted{}});
      },
      "CONNECTION FAILED [inbound]", p2p::kLogBudgetLines);
  const auto peer = new_peer();
  // Opening and closing in each round keeps the peer at its first connection every time, so all
  // 300 rounds take the path that would log a new connection.
  storm(
      300,
      [&](int i) {
        const auto id = static_cast<std::uint64_t>(1000 + i);
        handle_connection_established(scope(), established(peer, id, "/ip4/192.168.1.9/tcp/4001"));
        handle_connection_closed(scope(), closed(peer, id, "/ip4/192.168.1.9/tcp/4001"));
      },
      "CONNECTION OK", kConnectionLogLines);
  EXPECT_LE(log.lines_with("CONNECTION CLOSED").size(), static_cast<std::size_t>(kConnectionLogLines));
  EXPECT_LE(log.lines_with("[PEERS]").size(), static_cast<std::size_t>(p2p::kLogBudgetLines));
  // Built with zero room, so offers are turned down and take the path that logs the failed send.
  MediaWishes full(0);
  const auto offer = [&](int) { full.offer(AutoFetchItem{"bafy-media", std::nullopt, peer, {}}); };
  storm(600, offer, "[FEED] send failed", p2p::kLogBudgetLines);
}

TEST_F(PeerEventsTest, RelayServerConnectionKeepsTheBootstrapFiles) {
  const auto relay = new_peer();
  state.relay_server_peers->insert(relay);
  // One entry waits for an answer and one has failed. The bootstrap file holds only the failed
  // one, so the test covers both changes at once: the live relay's line is added and the dead
  // address is pruned.
  state.connection_status->record.bootstrap_entries = {{"/ip4/198.51.100.7/tcp/4001", "pending", std::nullopt},
                                                        {"/ip4/198.51.100.8/tcp/4001", "fail", std::nullopt}};
  std::ofstream(folder.path() / kBootstrapNodesFile) << "/ip4/198.51.100.8/tcp/4001/p2p/" << new_peer().to_base58() << "\n";
  handle_connection_established(scope(), established(relay, 1, "/ip4/198.51.100.7/tcp/4001"));
  const auto line = "/ip4/198.51.100.7/tcp/4001/p2p/" + relay.to_base58();
  // The file equals the line exactly, without a newline at its end, as does the list of nodes
  // known to be alive.
  EXPECT_EQ(events_read_all(folder.path() / kBootstrapNodesFile), line) << "the line of the live relay, the dead one pruned";
  EXPECT_EQ(events_read_all(folder.path() / kBootstrapKnownAliveFile), line);
  const auto& record = state.connection_status->record;
  EXPECT_EQ(record.bootstrap_entries[0].status, "ok");
  // The entry had no peer id before; the connection supplies it by matching the address. A later
  // loss of this relay can then be tied to its entry.
  EXPECT_EQ(record.bootstrap_entries[0].peer_id, relay.to_base58());
  EXPECT_EQ(record.direct_connections + record.relay_connections, 0u) << "a relay server counts in neither";
}

TEST_F(PeerEventsTest, LosingTheLastRelayLinkRedialsItAndStartsTheReconnectLoop) {
  // Both ends are held until the test returns, so the command channel keeps its receiver while the
  // handler works, even though nothing reads from it here.
  auto [tx, rx] = p2p::channel<SwarmCommand>(4);
  state.env.commands = tx;
  const auto relay = new_peer();
  state.relay_server_peers->insert(relay);
  // The entry carries the listener id together with the relay's address. Losing the relay must
  // clear only the id, since the address is still needed for the redial.
  state.relay_listeners[relay] = {p2p::ListenerId::next(), addr("/ip4/198.51.100.7/tcp/4001"), addr("/ip4/198.51.100.7/tcp/4001")};
  state.connection_status->record.bootstrap_entries = {{"x", "ok", relay.to_base58()}};
  state.connection_status->record.relay_active = true;
  handle_connection_closed(scope(), closed(relay, 1, "/ip4/198.51.100.7/tcp/4001"));
  EXPECT_FALSE(state.connection_status->record.relay_active);
  EXPECT_EQ(status_line("Circuit Relay v2")->detail, "Desconectado - reconectando...");
  EXPECT_FALSE(state.relay_listeners[relay].listener);
  ASSERT_EQ(swarm.dials.size(), 1u);
  // The saved address has no peer suffix; the dial adds it, so that only the expected relay can
  // answer.
  EXPECT_EQ(swarm.dials[0].addresses.at(0).to_string(), "/ip4/198.51.100.7/tcp/4001/p2p/" + relay.to_base58());
  // The reconnect loop is the one task started. The fixture collects it without running it, so the
  // single dial above comes from the handler itself.
  EXPECT_EQ(spawned.size(), 1u);
}

// --- failed dials ---------------------------------------------------------------------------

p2p::DialError refused_at(const std::vector<std::string>& addresses, const std::string& text = "Connection refused") {
  p2p::DialErrors errors;
  for (const auto& address : addresses) {
    errors.emplace_back(addr(address), p2p::TransportError<p2p::IoError>::other(
                                           p2p::IoError(p2p::IoErrorKind::ConnectionRefused, text)));
  }
  return p2p::DialError::Transport{std::move(errors)};
}

TEST_F(PeerEventsTest, WrongPeerCoolsTheRouteAndDropsItsKnownPeerLine) {
  const auto target = new_peer();
  const auto other = new_peer();
  // This address belongs to this test alone. The dead addresses are reached through a free
  // function and live outside the fixture, so reusing the address could let one test see what
  // another has marked.
  const auto address = addr("/ip4/203.0.113.50/tcp/4001/p2p/" + target.to_base58());
  std::ofstream(folder.path() / kKnownPeersFile) << "1|/ip4/203.0.113.50/tcp/4001/p2p/" << target.to_base58() << "\n";
  // The dial meant for target was answered by other. That says the route is wrong, not that target
  // is down, so the route is cooled and no failure is counted against the peer.
  p2p::DialError wrong = p2p::DialError::WrongPeerId{
      other, p2p::ConnectedPoint(p2p::ConnectedPoint::Dialer{address, p2p::Endpoint::Dialer, p2p::PortUse::Reuse})};
  handle_dial_failure(scope(), {p2p::ConnectionId{1}, target, wrong});
  // The address is asked for without its peer suffix, so the handler must strip the suffix before
  // marking it. An hour later the mark still holds.
  EXPECT_TRUE(dead_addresses().is_dead(addr("/ip4/203.0.113.50/tcp/4001"), target, kStart + 1h));
  EXPECT_EQ(events_read_all(folder.path() / kKnownPeersFile), "");
  EXPECT_TRUE(state.connection_status->record.strategies.empty()) << "no status line, no health count";
  EXPECT_EQ(state.peer_health->size(), 0u);

  // Without an expected peer there is no route to blame on anyone, so the count of log lines stays
  // at the one from the first failure.
  handle_dial_failure(scope(), {p2p::ConnectionId{2}, std::nullopt, wrong});
  EXPECT_EQ(log.lines_with("[GHOST]").size(), 1u) << "a dial by address only changes nothing";
}

TEST_F(PeerEventsTest, FailuresCountTowardsADeadVerdictAndPruneDeadAddresses) {
  const auto target = new_peer();
  swarm.routes[target] = {"/ip4/203.0.113.5/tcp/1", "/ip4/203.0.113.6/tcp/1"};
  // Three failures are one short of the dead verdict. Meanwhile the refused address already leaves
  // the routing table, and the untried one stays.
  for (int i = 0; i < 3; ++i) {
    handle_dial_failure(scope(), {p2p::ConnectionId{1}, target, refused_at({"/ip4/203.0.113.5/tcp/1"})});
  }
  EXPECT_TRUE(swarm.removed_peers.empty());
  EXPECT_EQ(swarm.routes[target], std::set<std::string>{"/ip4/203.0.113.6/tcp/1"}) << "the refused address is pruned";
  // The count belongs to the peer and not to the address: the fourth failure is on another address
  // and still completes the verdict, which removes the peer.
  handle_dial_failure(scope(), {p2p::ConnectionId{1}, target, refused_at({"/ip4/203.0.113.6/tcp/1"}, "timed out")});
  EXPECT_EQ(swarm.removed_peers, std::vector{target}) << "fourth failure: dead";
  EXPECT_EQ(status_line("DIRECT → " + peer_id_short(target))->status, "fail");

  const auto relay = new_peer();
  state.relay_server_peers->insert(relay);
  // Six failures are well past the four that condemn an ordinary peer. For a relay server not even
  // a health record is created, so nothing can add up to a verdict.
  for (int i = 0; i < 6; ++i) handle_dial_failure(scope(), {p2p::ConnectionId{1}, relay, refused_at({"/ip4/198.51.100.1/tcp/1"})});
  EXPECT_EQ(state.peer_health->find(relay), nullptr) << "relay servers are exempt";

  // With no peer id the status line falls back to a question mark, and there is no key under which
  // to keep a health record.
  handle_dial_failure(scope(), {p2p::ConnectionId{1}, std::nullopt, p2p::DialError::NoAddresses{}});
  EXPECT_TRUE(status_line("DIRECT → ?"));
  handle_dial_failure(scope(), {p2p::ConnectionId{1}, new_peer(), p2p::DialError::Denied{p2p::ConnectionDenied{Error{"cap"}}}});
  // The one record is that of target. A denial comes from our own connection limits and says
  // nothing about whether the peer can be reached.
  EXPECT_EQ(state.peer_health->size(), 1u) << "a denial is not a failure";
}

TEST_F(PeerEventsTest, DesktopPeerIsTriedThroughTheSavedRelayThenSpaced) {
  const auto target = new_peer();
  const auto relay = new_peer();
  state.desktop_peers->insert(target);
  // The saved base has no peer suffix. The relayed address is put together as base, relay id,
  // p2p-circuit and target id, in that order.
  state.relay_server_info = RelayServerInfo{relay, "/ip4/198.51.100.7/tcp/4001"};
  handle_dial_failure(scope(), {p2p::ConnectionId{1}, target, refused_at({"/ip4/203.0.113.5/tcp/1"})});
  ASSERT_EQ(swarm.dials.size(), 1u);
  EXPECT_EQ(swarm.dials[0].addresses.at(0).to_string(),
            "/ip4/198.51.100.7/tcp/4001/p2p/" + relay.to_base58() + "/p2p-circuit/p2p/" + target.to_base58());
  EXPECT_EQ(status_line("RELAY → " + peer_id_short(target))->status, "pending");

  // Ten seconds later the relay attempt is still too recent to repeat, so the failure only logs.
  // Otherwise each failed dial would set off another one.
  handle_dial_failure(scope(10s), {p2p::ConnectionId{2}, target, refused_at({"/ip4/203.0.113.5/tcp/1"})});
  EXPECT_EQ(swarm.dials.size(), 1u);
  EXPECT_EQ(log.lines_with("Already tried relay dial for").size(), 1u);

  const auto target_is_relay = relay;
  // The relay is listed as a desktop peer to get past that condition, so that what holds the dial
  // back is its being the relay itself: a circuit through it to itself makes no sense.
  state.desktop_peers->insert(target_is_relay);
  handle_dial_failure(scope(30s), {p2p::ConnectionId{3}, target_is_relay, refused_at({"/ip4/198.51.100.7/tcp/4001"})});
  EXPECT_EQ(swarm.dials.size(), 1u) << "a relay server is never dialled through a relay";
}

TEST_F(PeerEventsTest, CircuitFailureWithoutAnotherRelayDeniesCircuitsForFiveMinutes) {
  const auto target = new_peer();
  const auto relay = new_peer();
  state.desktop_peers->insert(target);
  state.relay_server_info = RelayServerInfo{relay, "/ip4/198.51.100.7/tcp/4001"};
  // The failed address already runs through the only relay known. With no second relay to switch
  // to, there is nothing left to try, so circuits to this peer are denied for a while.
  const auto circuit = "/ip4/198.51.100.7/tcp/4001/p2p/" + relay.to_base58() + "/p2p-circuit/p2p/" + target.to_base58();
  handle_dial_failure(scope(), {p2p::ConnectionId{1}, target, refused_at({circuit}, "no reservation")});
  handle_dial_failure(scope(20s), {p2p::ConnectionId{2}, target, refused_at({circuit}, "no reservation")});
  EXPECT_EQ(log.lines_with("[CIRCUIT-DENY]").size(), 1u) << "logged only when no denial was running";
  EXPECT_TRUE(swarm.dials.empty());
  // The second failure renews the denial: five minutes from 20 s end at 320 s, which is past the
  // 319 s asked for. Had the first denial simply run on, it would end at 300 s and the check would
  // fail.
  EXPECT_GT(*state.circuit_deny_until.get(target), kStart + 20s + 299s);
}

// --- liveness, listen addresses, pruning ----------------------------------------------------

TEST_F(PeerEventsTest, OnlyThreeMissedPingsInARowCloseABootstrapConnection) {
  const auto relay = new_peer();
  const auto ordinary = new_peer();
  state.relay_server_peers->insert(relay);
  const p2p::ping::PingResult failure = tl::unexpected(p2p::ping::PingFailure::timeout());
  const p2p::ping::PingResult success = 5ms;
  // Four failures in all, but the success sets the count back to zero, so the longest run is two.
  // One more failure after the loop makes the third in a row and closes the connection.
  for (const auto& result : {failure, failure, success, failure, failure}) {
    handle_ping_event(scope(), {relay, p2p::ConnectionId{9}, result});
  }
  EXPECT_TRUE(swarm.closed.empty());
  handle_ping_event(scope(), {relay, p2p::ConnectionId{9}, failure});
  EXPECT_EQ(swarm.closed, std::vector{p2p::ConnectionId{9}});
  EXPECT_EQ(log.lines_with("after 3 consecutive ping failures").size(), 1u);
  // Ten misses on an ordinary peer close nothing, so the count of closed connections stays at the
  // one from the relay.
  for (int i = 0; i < 10; ++i) handle_ping_event(scope(), {ordinary, p2p::ConnectionId{10}, failure});
  EXPECT_EQ(swarm.closed.size(), 1u);
}

TEST_F(PeerEventsTest, UnansweredEchoRedialsThePeer) {
  const auto peer = new_peer();
  // The flag tells whether the echo was answered; true must leave the peer alone.
  handle_alive_event(scope(), core::AliveEvent::EchoCheckFinished{peer, true});
  EXPECT_TRUE(swarm.dials.empty());
  handle_alive_event(scope(), core::AliveEvent::EchoCheckFinished{peer, false});
  ASSERT_EQ(swarm.dials.size(), 1u) << "dialled even when not connected";
  EXPECT_EQ(swarm.dials[0].peer_id, peer);
  EXPECT_EQ(swarm.dials[0].condition, p2p::PeerCondition::Always);
  EXPECT_TRUE(swarm.disconnected.empty());
  // Now the swarm reports the peer as connected. A connection that no longer answers is cut before
  // the redial, whereas in the case above there was nothing to cut.
  swarm.connected.insert(peer);
  handle_alive_event(scope(), core::AliveEvent::EchoCheckFinished{peer, false});
  EXPECT_EQ(swarm.disconnected, std::vector{peer});
  EXPECT_EQ(swarm.pushed.size(), 2u);
}

TEST_F(PeerEventsTest, ListenAddressesSetTheIpStackAndCaptureThePortsOnce) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> mappings;
  state.start_port_mapping = [&](std::uint16_t tcp, std::uint16_t udp) { mappings.emplace_back(tcp, udp); };
  // A reference to the live field, so each check below sees the state after the latest address.
  const auto& stack = state.connection_status->record.ip_stack;
  auto listen = [&](const std::string& text) { handle_new_listen_addr(scope(), {p2p::ListenerId::next(), addr(text)}); };
  // Loopback says nothing about which IP versions reach the network, so the stack stays unknown,
  // although the port is taken.
  listen("/ip4/127.0.0.1/tcp/4001");
  EXPECT_EQ(stack, kIpStackUnknown);
  EXPECT_EQ(state.upnp_tcp_port, 4001) << "loopback still gives the TCP port";
  // A circuit address shows the relay's IP and not ours, so it must count neither for the stack
  // nor for the ports.
  listen("/ip4/198.51.100.7/tcp/4001/p2p/" + new_peer().to_base58() + "/p2p-circuit");
  listen("/ip4/192.168.1.4/udp/5000/quic");
  EXPECT_FALSE(state.upnp_udp_port) << "QUIC without quic-v1";
  // The mapping is asked for only once both ports are known; so far there is TCP 4001 but no UDP
  // port.
  EXPECT_TRUE(mappings.empty());
  // Brings the missing UDP port, so the mapping starts here with 4001 and 5001. The later ports
  // 5002 and 4002 change neither the pair nor the number of requests.
  listen("/ip4/192.168.1.4/udp/5001/quic-v1");
  EXPECT_EQ(stack, "IPv4");
  listen("/ip6/2001:db8::1/udp/5002/quic-v1");
  EXPECT_EQ(stack, "IPv4 + IPv6");
  listen("/ip4/192.168.1.4/tcp/4002");
  EXPECT_EQ(mappings, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{4001, 5001}}));
  // The payload is JSON, hence the quotes inside the string. Even the loopback address is
  // reported.
  EXPECT_EQ(events->payloads("new-listener").front(), "\"/ip4/127.0.0.1/tcp/4001\"");
}

TEST_F(PeerEventsTest, ClosedCircuitListenerIsForgotten) {
  const auto relay = new_peer();
  const auto id = p2p::ListenerId::next();
  state.relay_listeners[relay] = {id, addr("/ip4/198.51.100.7/tcp/4001"), addr("/ip4/198.51.100.7/tcp/4001")};
  // An id that belongs to no relay must leave the entry alone. The handler has to find the entry
  // by listener id, since the event does not name the relay.
  handle_listener_closed(scope(), {p2p::ListenerId::next(), {}, {}});
  EXPECT_TRUE(state.relay_listeners[relay].listener);
  handle_listener_closed(scope(), {id, {}, {}});
  EXPECT_FALSE(state.relay_listeners[relay].listener);
  EXPECT_EQ(log.lines_with("(Ok(()))").size(), 1u);
}

TEST_F(PeerEventsTest, TickPrunesTheWorseOfTwoOldConnections) {
  const auto peer = new_peer();
  swarm.connected.insert(peer);
  // Both links are opened at the same instant, so age cannot decide between them: the direct one
  // is kept for its kind. At 10 s both are still too young to be judged, at 61 s they are not.
  state.peer_links[peer][p2p::ConnectionId{1}] = {"RELAY:/ip4/198.51.100.7/tcp/1/p2p-circuit", kStart};
  state.peer_links[peer][p2p::ConnectionId{2}] = {"DIRECT:/ip4/203.0.113.5/tcp/1", kStart};
  prune_duplicate_connections(scope(10s));
  EXPECT_TRUE(swarm.closed.empty()) << "inside the grace period";
  prune_duplicate_connections(scope(61s));
  EXPECT_EQ(swarm.closed, std::vector{p2p::ConnectionId{1}});
  EXPECT_EQ(log.lines_with("keeping [2]").size(), 1u);
}

TEST_F(PeerEventsTest, ADuplicateCarryingStreamsIsClosedOnlyOnceIdle) {
  const auto peer = new_peer();
  swarm.connected.insert(peer);
  // Two direct links of equal age, so neither kind nor age sets them apart, and connection 1 is
  // the one chosen to go. Marking it busy below is thus what holds the close back.
  state.peer_links[peer][p2p::ConnectionId{1}] = {"DIRECT:/ip4/203.0.113.5/tcp/1", kStart};
  state.peer_links[peer][p2p::ConnectionId{2}] = {"DIRECT:/ip4/203.0.113.5/tcp/2", kStart};
  swarm.busy.insert(p2p::ConnectionId{1});  // a chunk and a segment request still on it
  prune_duplicate_connections(scope(61s));
  EXPECT_TRUE(swarm.closed.empty());
  // Waiting is silent: without this, each tick during a long transfer would write a line.
  EXPECT_TRUE(log.lines_with("[DEDUP]").empty());
  swarm.busy.clear();
  prune_duplicate_connections(scope(64s));
  EXPECT_EQ(swarm.closed, std::vector{p2p::ConnectionId{1}});

  // Streams that never end (the group messages' own) hold it at most 30 s.
  state.peer_links[peer][p2p::ConnectionId{1}] = {"DIRECT:/ip4/203.0.113.5/tcp/1", kStart};
  swarm.busy.insert(p2p::ConnectionId{1});
  swarm.closed.clear();
  // The wait counts from the first tick that finds the duplicate busy, here 70 s. At 99 s it has
  // lasted 29 s and the connection stays; at 100 s the 30 s are up and it is closed though still
  // busy.
  prune_duplicate_connections(scope(70s));
  prune_duplicate_connections(scope(99s));
  EXPECT_TRUE(swarm.closed.empty());
  prune_duplicate_connections(scope(100s));
  EXPECT_EQ(swarm.closed, std::vector{p2p::ConnectionId{1}});
}

TEST_F(PeerEventsTest, RoutesLearnedAgainForCooledAddressesArePruned) {
  const auto peer = new_peer();
  // Cooled for this peer before the update arrives. The routing table then reports both addresses,
  // and only the cooled one may be taken out again.
  dead_addresses().mark(addr("/ip4/203.0.113.77/tcp/1"), peer, kStart);
  p2p::kad::Addresses addresses(addr("/ip4/203.0.113.77/tcp/1"));
  addresses.insert(addr("/ip4/203.0.113.78/tcp/1"));
  handle_kad_routing_updated(scope(), {peer, true, addresses, {}, std::nullopt});
  EXPECT_EQ(swarm.removed_routes, std::vector<std::string>{"/ip4/203.0.113.77/tcp/1"});
  EXPECT_EQ(log.lines_with("1 ruta(s)").size(), 1u);
}

// --- registries of Lethe nodes, Nerve nodes and devices ---------------------------------------

TEST_F(PeerEventsTest, LetheNodesAreEnteredByIdentifyAndLeaveWhenGone) {
  Identity lethe;
  handle_peer_identified(scope(), lethe.record(kOwnProtocolVersion, "lethe/1", {"/crvt3/lethe-query/1.1.0"},
                                               {"/ip4/203.0.113.20/tcp/4001", "/ip4/203.0.113.20/udp/4001/quic-v1"}));
  // try_use runs the callback only if the registry is free, which holds here as no other thread
  // uses it. The ASSERT inside leaves just the callback, not the whole test.
  state.lethe_registry->try_use([&](LetheRegistry& held) {
    ASSERT_NE(held.find(lethe.peer), nullptr);
    EXPECT_EQ(held.find(lethe.peer)->multiaddrs,
              (std::vector<std::string>{"/ip4/203.0.113.20/tcp/4001/p2p/" + lethe.peer.to_base58(),
                                        "/ip4/203.0.113.20/udp/4001/quic-v1/p2p/" + lethe.peer.to_base58()}));
    EXPECT_EQ(held.find(lethe.peer)->last_seen, 1700000000u);
  });

  // A route that answered as another peer leaves the entry; the other address stays.
  const auto address = addr("/ip4/203.0.113.20/tcp/4001/p2p/" + lethe.peer.to_base58());
  // Only the TCP address is proven wrong, so the entry goes from two addresses to one and the QUIC
  // address remains usable.
  p2p::DialError wrong = p2p::DialError::WrongPeerId{
      new_peer(), p2p::ConnectedPoint(p2p::ConnectedPoint::Dialer{address, p2p::Endpoint::Dialer, p2p::PortUse::Reuse})};
  handle_dial_failure(scope(), {p2p::ConnectionId{1}, lethe.peer, wrong});
  state.lethe_registry->try_use(
      [&](LetheRegistry& held) { EXPECT_EQ(held.find(lethe.peer)->multiaddrs.size(), 1u); });

  // One connection remains, so the node stays listed; the next close leaves none and drains it.
  handle_connection_closed(scope(), closed(lethe.peer, 4, "/ip4/203.0.113.20/tcp/4001", 1));
  state.lethe_registry->try_use([&](LetheRegistry& held) { EXPECT_TRUE(held.contains(lethe.peer)); });
  handle_connection_closed(scope(), closed(lethe.peer, 5, "/ip4/203.0.113.20/tcp/4001", 0));
  state.lethe_registry->try_use([&](LetheRegistry& held) { EXPECT_EQ(held.size(), 0u); });
  EXPECT_EQ(log.lines_with("[LETHE] Drained offline Lethe").size(), 1u);
}

TEST_F(PeerEventsTest, ADesktopPeerIsPurgedFromTheLetheRegistryNeverEntered) {
  Identity desktop;
  // The entry is planted by hand, as if it had come from elsewhere, because an identify from a
  // desktop agent would not create it.
  state.lethe_registry->try_use([&](LetheRegistry& held) { held.upsert(lethe_entry_from_identify(desktop.peer, {}, 1), 1); });
  // The record offers the lethe-query protocol, so the agent text has to win over the protocol for
  // the peer to be kept out.
  const auto record = desktop.record(kOwnProtocolVersion, "corvetail-desktop/2.0", {"/crvt3/lethe-query/1.1.0"}, {});
  handle_peer_identified(scope(), record);
  handle_peer_identified(scope(), record);
  state.lethe_registry->try_use([&](LetheRegistry& held) { EXPECT_EQ(held.size(), 0u); });
  EXPECT_EQ(log.lines_with("[LETHE] Purged stale desktop").size(), 1u) << "a peer not listed is removed silently";
}

// The clock reads 1700000000: an announcement registered up to 1,800 s before spares the
// desktop; an older one, or none, does not.
TEST_F(PeerEventsTest, ARecentNostrAnnouncementSparesADesktopLetheNode) {
  // The limit is inclusive: 1,800 s old is kept and 1,801 s is not. Zero stands for no
  // announcement at all and skips the note below.
  for (const auto& [announced_at, kept] : {std::pair<std::int64_t, bool>{1700000000 - 1800, true},
                                           {1700000000 - 1801, false},
                                           {0, false}}) {
    Identity desktop;
    state.lethe_registry->try_use([&](LetheRegistry& held) {
      held.upsert(lethe_entry_from_identify(desktop.peer, {}, 1), 1);
      if (announced_at > 0) held.note_announced(desktop.peer, announced_at);
    });
    handle_peer_identified(scope(), desktop.record(kOwnProtocolVersion, "corvetail-desktop/2.0", {"/crvt3/lethe-query/1.1.0"}, {}));
    state.lethe_registry->try_use([&](LetheRegistry& held) { EXPECT_EQ(held.contains(desktop.peer), kept) << announced_at; });
  }
}

TEST_F(PeerEventsTest, ABusyLetheRegistryIsPassedOver) {
  Identity lethe;
  std::thread holder;
  // Two signals fix the order: held says that the other thread is inside the registry, release
  // lets it out. Without waiting for the first, the handler might get in before the holder and
  // find the registry free.
  std::promise<void> held;
  std::promise<void> release;
  holder = std::thread([&] {
    state.lethe_registry->try_use([&](LetheRegistry&) {
      held.set_value();
      release.get_future().wait();
    });
  });
  held.get_future().wait();
  // Must return while the registry is still held. A handler that waited for it would hang here,
  // because the release comes only after this call.
  handle_peer_identified(scope(), lethe.record(kOwnProtocolVersion, "lethe/1", {"/crvt3/lethe-query/1.1.0"}, {}));
  release.set_value();
  holder.join();
  EXPECT_EQ(log.lines_with("[LETHE] Registry busy on Identify, Nostr upsert will follow").size(), 1u);
  // The node was skipped and not queued: once the registry is free again it is still empty.
  state.lethe_registry->try_use([&](LetheRegistry& held) { EXPECT_EQ(held.size(), 0u); });
}

TEST_F(PeerEventsTest, ANerveIsUsableFromItsIdentifyUntilItsLastConnectionCloses) {
  Identity nerve;
  handle_peer_identified(scope(), nerve.record(kOwnProtocolVersion, "nerve", {"/crvt3/nerve-sync/1.0.0"}, {}));
  EXPECT_EQ(state.nerve_registry->snapshot(), std::vector{nerve.peer});
  handle_connection_closed(scope(), closed(nerve.peer, 8, "/ip4/203.0.113.30/tcp/1", 1));
  EXPECT_EQ(state.nerve_registry->size(), 1u);
  handle_connection_closed(scope(), closed(nerve.peer, 9, "/ip4/203.0.113.30/tcp/1", 0));
  EXPECT_EQ(state.nerve_registry->size(), 0u);
  // Two records with different lifetimes: nerve_registry lists the nodes usable now and empties
  // with the last connection, while nerve_peers remembers what kind of node the peer is.
  EXPECT_TRUE(state.nerve_peers->contains(nerve.peer)) << "still known as a Nerve node";
  handle_peer_identified(scope(), nerve.record(kOwnProtocolVersion, "nerve", {"/crvt3/nerve-sync/1.0.0"}, {}));
  EXPECT_EQ(state.nerve_registry->size(), 1u) << "back on its next identify";
}

TEST_F(PeerEventsTest, DeviceCertificatesTieDevicesToTheirAccount) {
  const auto account = p2p::Keypair::generate_ed25519();
  const auto account_peer = p2p::PeerId::from_public_key(account.public_key());
  state.device_registry = std::make_shared<SharedDeviceRegistry>(account_peer);
  // The test for own devices reads the same registry that identify fills, so a certificate
  // accepted below takes effect without further wiring.
  state.is_sibling_device = own_device_test(state.device_registry, account_peer, state.env.unix_now, {});
  Identity device;
  // Signed by the account for this device's key and issued at the very second the fixture's clock
  // shows, so its time is not what gets it refused below.
  const auto certificate = core::issue_device_certificate(account, device.keypair, 1700000000);
  ASSERT_TRUE(certificate) << certificate.error().message;
  const auto agent = core::device_certificate_text("corvetail-desktop/2.0", *certificate);

  Identity stranger;
  // The certificate itself is genuine but names another device's key. It has to be checked against
  // the peer that sent it, or copying the agent text would be enough to join the account.
  handle_peer_identified(scope(), stranger.record(kOwnProtocolVersion, agent, {}, {}));
  EXPECT_EQ(log.lines_with("[IDENTIFY] el certificado de dispositivo de " + peer_id_short(stranger.peer) +
                           " no vale: el certificado es de otro dispositivo")
                .size(),
            1u);
  EXPECT_FALSE(swarm.own_devices[stranger.peer]);

  // The same agent text, now from the device it was issued for. This shows that the refusal above
  // was due to the sender and not to the certificate.
  handle_peer_identified(scope(), device.record(kOwnProtocolVersion, agent, {}, {}));
  EXPECT_EQ(log.lines_with("[IDENTIFY] " + peer_id_short(device.peer) + " es un dispositivo de la cuenta " +
                           peer_id_short(account_peer))
                .size(),
            1u);
  EXPECT_TRUE(swarm.own_devices[device.peer]) << "the certificate makes it one of the account's devices";

  Identity plain;
  handle_peer_identified(scope(), plain.record(kOwnProtocolVersion, "corvetail-desktop/2.0", {}, {}));
  EXPECT_EQ(log.lines_with("es un dispositivo de la cuenta").size(), 1u) << "no certificate: nothing to say";
  EXPECT_EQ(log.lines_with("no vale").size(), 1u);
}

// Last in the file: its connection lines would use up the per-minute budget the storm above measures.
TEST_F(PeerEventsTest, APeersFirstConnectionLiftsTheDownloadParksWithOneHintItsSecondNone) {
  auto outlet = std::make_shared<downloads::AvailabilityOutlet>();
  auto park = std::make_shared<downloads::NotFoundPark>(timers, std::make_shared<core::DialNotifier>(), outlet);
  // The search callback lets its sending end go when it returns, so a search delivers no reports
  // and the only hints are those caused by connections.
  auto hub = downloads::SourceHub::create(downloads::SourceHubParts{
      timers,
      [](const std::string&) {
        auto [listener, reports] = p2p::unbounded_channel<ProviderSearchReport>();
        return std::move(reports);
      },
      std::make_shared<MediaHolderCache>(timers), park, [](p2p::BoxFuture<void>) {}});
  // Taken before any connection opens, so that the hint from the first one is heard.
  auto hints = *hub->take_requeue_hints();
  // Joins the two sides under test: the handler calls this hook for a new connection, and the hook
  // lifts the park and sends the hint.
  state.env.peer_connected = [&](const p2p::PeerId& connected) {
    downloads::lift_parks_for_new_connection(*park, *hub, connected);
  };
  const std::string cid(64, 'a');
  hub->set_current(cid);
  park->park_not_found(cid);
  const auto peer = new_peer();
  handle_connection_established(scope(), established(peer, 1, "/ip4/203.0.113.5/tcp/1"));
  // Parked again after the first connection lifted it. This makes the second connection's effect
  // visible: if it lifted parks too, the final check would find none and a second hint would be
  // waiting.
  park->park_not_found(cid);
  handle_connection_established(scope(), established(peer, 2, "/ip4/203.0.113.5/tcp/2", 2));
  std::vector<downloads::RequeueHint> heard;
  while (auto hint = hints.try_recv()) heard.push_back(std::move(*hint));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].reason, downloads::RequeueHint::Reason::NewPeer);
  EXPECT_EQ(heard[0].peer, peer);
  EXPECT_TRUE(park->is_parked_not_found(cid)) << "the second connection lifted nothing";
}

}  // namespace
}  // namespace corvetail::app::swarm_task
