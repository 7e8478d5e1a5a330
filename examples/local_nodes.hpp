#pragma once
// Nodes of the main swarm in one process, each with its own identity and store, driven together
// on one io_context and talking over 127.0.0.1 only. The example, the two-node benchmark and the
// two-node test stand on it; it uses only the library's public interface. The group message
// itself goes through the messaging layer (core/messaging/group_send.hpp, group_receive.hpp).
#include <asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crypto/group_key_text.hpp"
#include "core/crypto/group_key_wrap.hpp"
#include "core/identity/x25519_secret.hpp"
#include "core/messaging/seal_outgoing.hpp"
#include "core/node/main_swarm.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/identity/peer_id_keys.hpp"

namespace corvetail::examples {

/// A fresh folder under the system's temporary folder, removed with its contents.
class NodeFolder {
 public:
  NodeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvetail-node-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~NodeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  NodeFolder(const NodeFolder&) = delete;
  NodeFolder& operator=(const NodeFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// One participant's identity and store.
struct Participant {
  NodeFolder folder;
  p2p::Keypair keypair = p2p::Keypair::generate_ed25519();
  Bytes peer_id_bytes = p2p::peer_id_bytes_of_public_key(keypair.public_key());
  core::SqliteStorePtr store;

  /// Opens the store in the folder; the store learns its own peer id as start-up tells it.
  Result<void> open() {
    auto opened = core::open_store(folder.path() / "store");
    if (!opened) return tl::unexpected(opened.error());
    store = std::move(*opened);
    store->set_own_peer_id(peer_id_bytes);
    return {};
  }
};

/// Gives `recipient` the group key of `holder` (minting the group's first key when it has
/// none) the way an invitation carries it: wrapped for the recipient's key-agreement key,
/// which follows from its peer id, and unwrapped with its identity.
inline Result<void> share_group_key(Participant& holder, Participant& recipient, std::string_view group_id) {
  auto key = core::mint_group_key(*holder.store, group_id, core::OutgoingSealHooks{});
  if (!key) return tl::unexpected(key.error());
  auto recipient_public = p2p::peer_x25519_public(recipient.peer_id_bytes);
  if (!recipient_public) return fail("the recipient's peer id gives no key-agreement key");
  auto wrapped = core::wrap_group_key(*key, *recipient_public);
  if (!wrapped) return tl::unexpected(wrapped.error());
  auto bytes_of = [](const auto& array) { return Bytes(array.begin(), array.end()); };
  const core::KeyWrap wrap{bytes_of(*recipient_public), bytes_of(wrapped->eph_pub), bytes_of(wrapped->nonce),
                           bytes_of(wrapped->sealed)};
  auto own_secret = core::identity_x25519_secret(recipient.keypair);
  auto unwrapped = core::unwrap_group_key(own_secret, wrap);
  if (!unwrapped) return fail("the wrapped group key does not open for the recipient");
  return core::upsert_group_key(*recipient.store, group_id, core::group_key_text(*unwrapped), 1);
}

/// A network key of the examples; nodes with different fills cannot talk.
inline p2p::PnetKey example_network_key(std::uint8_t fill) {
  p2p::PnetKey key;
  key.bytes.fill(fill);
  return key;
}

/// Lets the dial filter accept loopback addresses while it lives: the nodes of one process
/// reach each other on 127.0.0.1 only.
class LoopbackDialing {
 public:
  LoopbackDialing() : was_set_(std::getenv(kVariable) != nullptr) {
    if (!was_set_) ::setenv(kVariable, "", 1);
  }
  ~LoopbackDialing() {
    if (!was_set_) ::unsetenv(kVariable);
  }
  LoopbackDialing(const LoopbackDialing&) = delete;
  LoopbackDialing& operator=(const LoopbackDialing&) = delete;

 private:
  static constexpr const char* kVariable = "CORVENODE_ALLOW_LOOPBACK";
  bool was_set_;
};

inline constexpr std::string_view kExampleAgent = "corvetail-desktop/example";

/// How long a wait for the nodes may take before it counts as failed.
inline constexpr auto kDriveBound = std::chrono::seconds(10);

/// Events one drain of a node takes before its driver gets back to its condition and its bound.
inline constexpr std::size_t kEventsPerDrain = 64;

/// A participant with its main swarm, and what the swarm reported so far.
struct SwarmNode {
  Participant participant;
  std::unique_ptr<core::MainSwarm> swarm;
  std::optional<p2p::PeerId> id;

  std::vector<p2p::Multiaddr> listen_addresses;
  std::set<p2p::PeerId> connected;
  std::map<p2p::PeerId, p2p::Multiaddr> remote_addresses;  // of each peer's latest connection
  std::size_t outgoing_errors = 0;
  std::size_t incoming_connections = 0;     // inbound connections admitted to their set-up
  std::size_t incoming_errors = 0;          // inbound connections refused, dropped or failed in their set-up
  std::vector<p2p::DialError> dial_errors;  // of the failed dials, oldest first
  std::map<p2p::PeerId, p2p::identify::Info> identified;
  std::vector<std::string> identify_failures;
  std::set<std::pair<p2p::PeerId, std::string>> subscriptions;  // (peer, topic) peers announced
  std::deque<p2p::gossipsub::GossipMessage> gossip;             // received, oldest first
  std::deque<core::NodeBehaviourEvent> other_events;           // every other member's, oldest first

  /// Opens the store and builds the swarm as start-up does, with the desktop flags unless told otherwise.
  Result<void> start(asio::io_context& io, const p2p::PnetKey& network_key,
                     const core::NodeFlags& flags = core::desktop_node_flags()) {
    if (auto opened = participant.open(); !opened) return opened;
    auto built = core::build_swarm_with_profile(participant.keypair, std::string(kExampleAgent), flags,
                                                core::SwarmProfile{}, network_key, io);
    if (!built) return tl::unexpected(built.error());
    swarm = std::move(*built);
    id = swarm->local_peer_id();
    return {};
  }

  p2p::gossipsub::Behaviour& gossipsub() { return swarm->behaviour().gossipsub(); }
  bool subscribe(const std::string& topic) { return gossipsub().subscribe(p2p::gossipsub::TopicHash{topic}); }

  /// Takes the events the swarm has ready, at most `kEventsPerDrain`; when more may wait it wakes
  /// `cx` so that its driver calls again soon. Connections can come faster than the swarm accepts
  /// them, and then it always has one more: a drain that took all would never end.
  void drain(p2p::Context& cx) {
    for (std::size_t taken = 0; taken < kEventsPerDrain; ++taken) {
      auto event = swarm->poll(cx);
      if (event.is_pending()) return;
      record(event.take());
    }
    cx.waker().wake();
  }

 private:
  void record(core::MainSwarm::Event event) {
    using Event = core::MainSwarm::Event;
    if (auto* listening = event.template get<Event::NewListenAddr>()) listen_addresses.push_back(listening->address);
    if (auto* established = event.template get<Event::ConnectionEstablished>()) {
      connected.insert(established->peer_id);
      const p2p::ConnectedPoint& point = established->endpoint;
      remote_addresses.insert_or_assign(established->peer_id,
                                        point.dialer() ? point.dialer()->address : point.listener()->send_back_addr);
    }
    if (auto* closed = event.template get<Event::ConnectionClosed>()) {
      if (closed->num_established == 0) connected.erase(closed->peer_id);
    }
    if (event.template get<Event::IncomingConnection>()) ++incoming_connections;
    if (event.template get<Event::IncomingConnectionError>()) ++incoming_errors;
    if (auto* failed = event.template get<Event::OutgoingConnectionError>()) {
      ++outgoing_errors;
      dial_errors.push_back(failed->error);
    }
    if (auto* behaviour = event.template get<Event::Behaviour>()) record(std::move(behaviour->event));
  }
  void record(core::NodeBehaviourEvent event) {
    using core::NodeBehaviourEvent;
    if (auto* identify = std::get_if<NodeBehaviourEvent::Identify>(&event.value)) {
      if (auto* seen = std::get_if<p2p::identify::PeerIdentified>(&identify->event)) {
        identified.insert_or_assign(seen->peer, seen->info);
      } else if (auto* failed = std::get_if<p2p::identify::IdentifyFailed>(&identify->event)) {
        identify_failures.push_back(failed->error.debug());
      }
    } else if (auto* gossip_event = std::get_if<NodeBehaviourEvent::Gossipsub>(&event.value)) {
      if (auto* message = std::get_if<p2p::gossipsub::event::Message>(&gossip_event->event)) {
        gossip.push_back(std::move(message->message));
      } else if (auto* subscribed = std::get_if<p2p::gossipsub::event::Subscribed>(&gossip_event->event)) {
        subscriptions.emplace(subscribed->peer_id, subscribed->topic.hash);
      }
    } else {
      other_events.push_back(std::move(event));
    }
  }
};

/// Polls the nodes, letting `io` deliver readiness in between, until `done()` holds or the
/// bound passes; true when it holds. A node woken during its own poll (or with more events than
/// one drain takes) is polled again at once, after the handlers `io` has ready.
template <class Done>
bool drive_until(asio::io_context& io, std::initializer_list<SwarmNode*> nodes, Done done,
                 std::chrono::steady_clock::duration bound = kDriveBound) {
  p2p::CountingWaker waker;
  p2p::Context cx = waker.context();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const int wakes = waker.count();
    for (SwarmNode* node : nodes) node->drain(cx);
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    io.restart();
    if (waker.count() != wakes) {
      io.poll();
    } else {
      io.run_one_for(std::chrono::milliseconds(20));
    }
  }
}

inline constexpr std::string_view kLoopbackTcp = "/ip4/127.0.0.1/tcp/0";
inline constexpr std::string_view kLoopbackQuic = "/ip4/127.0.0.1/udp/0/quic-v1";

/// Has `listener` listen on 127.0.0.1 (TCP unless told) with a port of the system's choice;
/// its address.
inline Result<p2p::Multiaddr> listen_on_loopback(asio::io_context& io, SwarmNode& listener,
                                                 std::string_view where = kLoopbackTcp) {
  if (!listener.swarm->listen_on(*p2p::Multiaddr::parse(where))) return fail("listen refused");
  if (!drive_until(io, {&listener}, [&] { return !listener.listen_addresses.empty(); })) {
    return fail("no listen address");
  }
  return listener.listen_addresses.front();
}

/// Describes where two nodes stand with each other, for failure texts.
inline std::string link_state(const SwarmNode& dialer, const SwarmNode& listener) {
  auto state = [](const SwarmNode& node, const p2p::PeerId& peer) {
    return std::string(node.connected.contains(peer) ? "connected" : "not connected") +
           (node.identified.contains(peer) ? ", identified" : ", not identified") +
           (node.identify_failures.empty() ? "" : ", identify failed: " + node.identify_failures.back());
  };
  return "dialer: " + state(dialer, *listener.id) + "; listener: " + state(listener, *dialer.id) +
         "; dialer's failed dials: " + std::to_string(dialer.outgoing_errors);
}

/// Has `dialer` dial `listener` on 127.0.0.1 and waits until both hold the connection.
inline Result<void> connect(asio::io_context& io, SwarmNode& dialer, SwarmNode& listener,
                            std::string_view where = kLoopbackTcp) {
  auto address = listen_on_loopback(io, listener, where);
  if (!address) return tl::unexpected(address.error());
  if (!dialer.swarm->dial(p2p::dial_opts::DialOpts::peer(*listener.id, {*address}))) return fail("dial refused");
  const bool done = drive_until(io, {&dialer, &listener}, [&] {
    return dialer.connected.contains(*listener.id) && listener.connected.contains(*dialer.id);
  });
  if (!done) return fail(link_state(dialer, listener));
  return {};
}

/// `connect`, then waits until the nodes have identified each other.
inline Result<void> connect_and_identify(asio::io_context& io, SwarmNode& dialer, SwarmNode& listener,
                                        std::string_view where = kLoopbackTcp) {
  if (auto connected = connect(io, dialer, listener, where); !connected) return connected;
  const bool done = drive_until(io, {&dialer, &listener}, [&] {
    return dialer.identified.contains(*listener.id) && listener.identified.contains(*dialer.id);
  });
  if (!done) return fail(link_state(dialer, listener));
  return {};
}

/// Subscribes both nodes to `topic`, connects them and waits until each knows of the other's
/// subscription, so that a publication of either reaches the other.
inline Result<void> connect_on_topic(asio::io_context& io, SwarmNode& dialer, SwarmNode& listener,
                                     const std::string& topic, std::string_view where = kLoopbackTcp) {
  dialer.subscribe(topic);
  listener.subscribe(topic);
  if (auto connected = connect_and_identify(io, dialer, listener, where); !connected) return connected;
  const bool known = drive_until(io, {&dialer, &listener}, [&] {
    return dialer.subscriptions.contains({*listener.id, topic}) && listener.subscriptions.contains({*dialer.id, topic});
  });
  if (!known) return fail("the nodes did not learn of each other's subscription");
  return {};
}

}  // namespace corvetail::examples
