/*
 * Adapts the node's main swarm to the port interface the swarm task works with, passing each call
 * on to the swarm or to one of its behaviours: kademlia, identify, the alive probe and the dial
 * budget. The adapter keeps no state besides the reference, so answers reflect the swarm at the
 * moment of the call. Library errors come out as text where the port reports them; elsewhere the
 * result is dropped on purpose with a void cast.
 */
#include "app/swarm_task/main_swarm_port.hpp"

#include <cctype>

namespace corvetail::app::swarm_task {
namespace {

class MainSwarmPort final : public SwarmPort {
 public:
  explicit MainSwarmPort(core::MainSwarm& swarm) : swarm_(swarm) {}

  p2p::PeerId local_peer_id() const override { return swarm_.local_peer_id(); }
  p2p::DialOutcome dial_with_addresses(const p2p::PeerId& peer, std::vector<p2p::Multiaddr> addresses,
                                       p2p::PeerCondition condition) override {
    // The hook lets the dial budget hold a direct dial with its addresses. It captures the budget
    // by reference, which belongs to the swarm's behaviour and not to this call.
    auto& budget = swarm_.behaviour().dial_budget();
    return p2p::swarm_dial_with_addresses(swarm_, peer, std::move(addresses), condition,
                                          [&budget](const p2p::PeerId& held, std::vector<p2p::Multiaddr> at) {
                                            return budget.hold_direct_dial(held, std::move(at));
                                          });
  }
  tl::expected<void, p2p::DialError> dial(p2p::dial_opts::DialOpts opts) override {
    return swarm_.dial(std::move(opts));
  }
  bool is_connected(const p2p::PeerId& peer) const override { return swarm_.is_connected(peer); }
  std::vector<p2p::PeerId> connected_peers() const override { return swarm_.connected_peers(); }
  // The result is dropped, so the caller does not learn whether there was a connection to close.
  void disconnect_peer(const p2p::PeerId& peer) override { (void)swarm_.disconnect_peer_id(peer); }
  bool close_connection(p2p::ConnectionId id) override { return swarm_.close_connection(id); }
  bool connection_has_streams(p2p::ConnectionId id) override { return swarm_.connection_has_streams(id); }
  bool alive_probe_pending(const p2p::PeerId& peer) const override {
    return swarm_.behaviour().alive().is_probing(peer);
  }
  bool alive_probe_connections(const p2p::PeerId& peer) override { return swarm_.behaviour().alive().probe(peer); }

  std::vector<p2p::Multiaddr> listeners() const override { return swarm_.listeners(); }
  tl::expected<p2p::ListenerId, std::string> listen_on(const p2p::Multiaddr& address) override {
    auto listening = swarm_.listen_on(address);
    if (!listening) return tl::unexpected(transport_error_text(listening.error()));
    return *listening;
  }
  void add_external_address(const p2p::Multiaddr& address) override { swarm_.add_external_address(address); }
  void remove_external_address(const p2p::Multiaddr& address) override { swarm_.remove_external_address(address); }
  bool has_external_address(const p2p::Multiaddr& address) const override {
    return swarm_.external_addresses().contains(address);
  }

  void kad_add_address(const p2p::PeerId& peer, const p2p::Multiaddr& address) override {
    (void)swarm_.behaviour().kademlia().add_address(peer, address);
  }
  void kad_remove_address(const p2p::PeerId& peer, const p2p::Multiaddr& address) override {
    (void)swarm_.behaviour().kademlia().remove_address(peer, address);
  }
  void kad_remove_peer(const p2p::PeerId& peer) override { (void)swarm_.behaviour().kademlia().remove_peer(peer); }
  // Sums the entries of the routing table's buckets as they stand now: buckets of 20, 3 and 1
  // peers give 24. The walk is repeated on each call, since no total is kept here.
  std::size_t kad_table_size() override {
    std::size_t size = 0;
    for (const auto& bucket : swarm_.behaviour().kademlia().routing_table().buckets(p2p::Clock::now())) size += bucket.size;
    return size;
  }
  tl::expected<void, std::string> kad_bootstrap() override {
    auto started = swarm_.behaviour().kademlia().bootstrap();
    if (!started) return tl::unexpected(started.error().to_string());
    return {};
  }

  // A quorum of one counts the put as successful once a single peer has stored the record. The
  // record's last two fields stay empty, and neither the query id nor an immediate error reaches
  // the caller.
  void kad_put_record(Bytes key, Bytes value) override {
    (void)swarm_.behaviour().kademlia().put_record({std::move(key), std::move(value), {}, {}}, p2p::kad::Quorum::one());
  }
  // An error here comes from the local record store, which has to accept the key before it is
  // announced.
  tl::expected<void, std::string> kad_start_providing(Bytes key) override {
    auto started = swarm_.behaviour().kademlia().start_providing(std::move(key));
    if (!started) return tl::unexpected(std::string(p2p::kad::record_store_error_name(started.error())));
    return {};
  }
  p2p::kad::QueryId kad_get_providers(Bytes key) override {
    return swarm_.behaviour().kademlia().get_providers(std::move(key));
  }
  void kad_finish_query(p2p::kad::QueryId id) override {
    // A query that has already ended is no longer found, so finishing it twice or late does
    // nothing.
    if (auto* query = swarm_.behaviour().kademlia().running_query(id)) query->finish();
  }

  void mark_own_device(const p2p::PeerId& peer, bool own) override {
    swarm_.behaviour().identify().mark_sibling_peer(peer, own);
  }
  void push_identity(const p2p::PeerId& peer) override {
    // The behaviour takes a range of peers, hence the array of one.
    const p2p::PeerId peers[] = {peer};
    swarm_.behaviour().identify().push_identity(peers);
  }

 private:
  core::MainSwarm& swarm_;
};

}  // namespace

std::string lower_case(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 become where char is signed. Bytes are changed one by one, so this is meant
  // for ASCII text and not for full Unicode case rules.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string transport_error_text(const p2p::TransportError<p2p::IoError>& error) {
  // The inner I/O error is read only when the error is not of the not-supported kind; that kind is
  // described by the outer error itself.
  return error.is_not_supported() ? error.to_string() : p2p::error_text(error.error());
}

std::unique_ptr<SwarmPort> swarm_port_of(core::MainSwarm& swarm) {
  return std::make_unique<MainSwarmPort>(swarm);
}

}  // namespace corvetail::app::swarm_task
