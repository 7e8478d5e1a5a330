/*
 * Commands are noted in plain public containers and queries answer from them, with no network
 * behind. Some state is shared by both sides: adding or removing an external address changes what
 * has_external_address answers, and starting a liveness probe changes what alive_probe_pending
 * answers. Dials, closes and disconnects, in contrast, leave `connected` alone, so a test that
 * needs a connection to appear or end edits that set itself. A preset outcome or error is not used
 * up: it answers each later call until the test changes it.
 */
#pragma once
// A swarm that records what the peer handling asks of it: dials, closes, routing-table changes,
// external addresses and listeners. What it answers (connected peers, listeners, dial outcomes)
// is set by the test.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/swarm_task/swarm_port.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app::swarm_task::testing {

// A new key pair on each call, so ids differ between calls and between runs; tests must not rely
// on how they sort.
inline p2p::PeerId new_peer() { return p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()); }

// The parse result is dereferenced unchecked, so the text must be a valid multiaddress.
inline p2p::Multiaddr addr(const std::string& text) { return *p2p::Multiaddr::parse(text); }

/// The answer a handler already sent on a one-shot reply; none while it has not.
template <class T>
std::optional<T> answer_of(p2p::OneshotReceiver<T>& receiver) {
  // The receiver is polled just once, with a waker nobody waits on, so a missing answer returns at
  // once instead of blocking.
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = receiver.poll(cx);
  // Still pending and finished without a value both come back as none; a caller cannot tell them
  // apart.
  if (polled.is_pending() || !*polled) return std::nullopt;
  // The value is moved out of the poll result, so keep what this returns rather than asking the
  // same receiver twice.
  return std::move(**polled);
}

class FakeSwarmPort final : public SwarmPort {
 public:
  struct LanDial {
    p2p::PeerId peer;
    std::vector<p2p::Multiaddr> addresses;
    p2p::PeerCondition condition;
  };

  p2p::PeerId local_peer_id() const override { return local; }
  p2p::DialOutcome dial_with_addresses(const p2p::PeerId& peer, std::vector<p2p::Multiaddr> addresses,
                                       p2p::PeerCondition condition) override {
    // Noted before the outcome is returned, so a dial the test makes fail is listed too. The same
    // holds for `dial` and `listen_on`.
    lan_dials.push_back({peer, std::move(addresses), condition});
    return dial_outcome;
  }
  tl::expected<void, p2p::DialError> dial(p2p::dial_opts::DialOpts opts) override {
    dials.push_back(std::move(opts));
    if (dial_error) return tl::unexpected(*dial_error);
    return {};
  }
  bool is_connected(const p2p::PeerId& peer) const override { return connected.contains(peer); }
  // In the set's order, not the order in which peers connected.
  std::vector<p2p::PeerId> connected_peers() const override { return {connected.begin(), connected.end()}; }
  void disconnect_peer(const p2p::PeerId& peer) override { disconnected.push_back(peer); }
  bool close_connection(p2p::ConnectionId id) override {
    closed.push_back(id);
    // True for any id, also one the test never set up.
    return true;
  }
  bool connection_has_streams(p2p::ConnectionId id) override { return busy.contains(id); }
  bool alive_probe_pending(const p2p::PeerId& peer) const override { return probing.contains(peer); }
  // A peer outside `alive_known` gets false and leaves no trace. For a known one the probe stays
  // pending until the test takes it out of `probing`, as nothing here ends it.
  bool alive_probe_connections(const p2p::PeerId& peer) override {
    if (!alive_known.contains(peer)) return false;
    probing.insert(peer);
    return true;
  }
  std::vector<p2p::Multiaddr> listeners() const override { return listening; }
  tl::expected<p2p::ListenerId, std::string> listen_on(const p2p::Multiaddr& address) override {
    listened.push_back(address);
    if (listen_error) return tl::unexpected(*listen_error);
    // A fresh id each time, but `listening` is untouched: a test that wants listeners() to show
    // the address adds it there.
    return p2p::ListenerId::next();
  }
  void add_external_address(const p2p::Multiaddr& address) override { external.insert(address); }
  void remove_external_address(const p2p::Multiaddr& address) override {
    external.erase(address);
    // Noted even if the address was not in `external`, so a withdrawal can be checked after the
    // set no longer shows it.
    withdrawn.push_back(address);
  }
  bool has_external_address(const p2p::Multiaddr& address) const override { return external.contains(address); }
  void kad_add_address(const p2p::PeerId& peer, const p2p::Multiaddr& address) override {
    routes[peer].insert(address.to_string());
  }
  void kad_remove_address(const p2p::PeerId& peer, const p2p::Multiaddr& address) override {
    // Only the address goes. The peer keeps its entry, perhaps with an empty set, until
    // kad_remove_peer.
    routes[peer].erase(address.to_string());
    removed_routes.push_back(address.to_string());
  }
  void kad_remove_peer(const p2p::PeerId& peer) override {
    routes.erase(peer);
    removed_peers.push_back(peer);
  }
  // Counts peers, not addresses: one peer with three addresses makes 1.
  std::size_t kad_table_size() override { return routes.size(); }
  tl::expected<void, std::string> kad_bootstrap() override {
    ++bootstraps;
    return {};
  }
  void kad_put_record(Bytes key, Bytes value) override { records.emplace_back(std::move(key), std::move(value)); }
  tl::expected<void, std::string> kad_start_providing(Bytes key) override {
    provided.push_back(std::move(key));
    return {};
  }
  p2p::kad::QueryId kad_get_providers(Bytes key) override {
    provider_queries.push_back(std::move(key));
    // The id is the count after the push, so the first query is 1 and its key is at index 0 of
    // `provider_queries`.
    return p2p::kad::QueryId{provider_queries.size()};
  }
  void kad_finish_query(p2p::kad::QueryId id) override { finished_queries.push_back(id); }
  void mark_own_device(const p2p::PeerId& peer, bool own) override { own_devices[peer] = own; }
  void push_identity(const p2p::PeerId& peer) override { pushed.push_back(peer); }

  p2p::PeerId local = new_peer();
  p2p::DialOutcome dial_outcome{p2p::DialOutcome::Dialed{}};
  // While empty, dials succeed.
  std::optional<p2p::DialError> dial_error;
  std::optional<std::string> listen_error;
  std::set<p2p::PeerId> connected;
  std::vector<p2p::Multiaddr> listening;
  /// Peers whose connections the liveness behaviour knows.
  std::set<p2p::PeerId> alive_known;
  std::set<p2p::PeerId> probing;

  std::vector<LanDial> lan_dials;
  std::vector<p2p::dial_opts::DialOpts> dials;
  std::vector<p2p::PeerId> disconnected;
  std::vector<p2p::ConnectionId> closed;
  std::set<p2p::ConnectionId> busy;  // connections that carry streams
  std::vector<p2p::Multiaddr> listened;
  std::set<p2p::Multiaddr> external;
  std::vector<p2p::Multiaddr> withdrawn;
  std::map<p2p::PeerId, std::set<std::string>> routes;
  std::vector<std::string> removed_routes;
  std::vector<p2p::PeerId> removed_peers;
  // The last mark for each peer; false is a mark too, unlike having no entry.
  std::map<p2p::PeerId, bool> own_devices;
  std::vector<p2p::PeerId> pushed;
  int bootstraps = 0;
  // In the order put, with repeats of a key kept.
  std::vector<std::pair<Bytes, Bytes>> records;
  std::vector<Bytes> provided;
  std::vector<Bytes> provider_queries;
  std::vector<p2p::kad::QueryId> finished_queries;
};

}  // namespace corvetail::app::swarm_task::testing
