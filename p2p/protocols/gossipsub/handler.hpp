#pragma once
// gossipsub::Handler: the only place where gossip bytes meet a peer. It owns at most one
// inbound and one outbound gossip stream on its connection, writes the items the behaviour
// hands it in the order they were handed (one frame each), reads the peer's frames and
// passes them up one per poll, reports once which gossip variant the peer speaks, and keeps
// the connection open while the peer is in one of our meshes.
//
// It gives up on gossip for the connection (leaving the connection to the other protocols)
// when the peer speaks no gossip protocol, or after the fifth inbound stream or the fifth
// outcome of an outbound stream request; giving up after too many attempts is reported
// once as GaveUp. Items waiting for a peer that reads nothing are bounded in number and
// bytes; beyond that new items are dropped, with one warning per run of drops.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "p2p/multistream_select/negotiated.hpp"
#include "p2p/protocols/gossipsub/config.hpp"
#include "p2p/protocols/gossipsub/gossip_codec.hpp"
#include "p2p/protocols/gossipsub/handler_event.hpp"
#include "p2p/protocols/gossipsub/handler_in.hpp"
#include "p2p/swarm/connection_handler.hpp"

namespace corvetail::p2p::gossipsub {

/// Streams negotiated per direction over a connection's life before gossip is switched off on it.
inline constexpr std::uint32_t kMaxStreamAttempts = 5;
/// Items waiting for the outbound stream, at most; and their encoded bytes, at most.
inline constexpr std::size_t kMaxPendingRpcs = 4096;
inline constexpr std::size_t kMaxPendingBytes = 32 * 1024 * 1024;

/// Offers the gossip protocol ids in order and yields the stream with the peer kind of the
/// agreed id. Offering no id at all refuses every stream.
struct GossipUpgrade {
  using Info = std::string;
  struct Output {
    std::unique_ptr<Negotiated> stream;
    GossipPeerKind kind;
  };
  using Error = Infallible;

  ProtocolList protocols;

  std::vector<Info> protocol_info() const;
  BoxFuture<tl::expected<Output, Error>> upgrade_inbound(std::unique_ptr<Negotiated> stream, Info info);
  BoxFuture<tl::expected<Output, Error>> upgrade_outbound(std::unique_ptr<Negotiated> stream, Info info);
};

class Handler {
 public:
  using FromBehaviour = HandlerIn;
  using ToBehaviour = HandlerEvent;
  using InboundProtocol = GossipUpgrade;
  using InboundOpenInfo = std::monostate;
  using OutboundProtocol = GossipUpgrade;
  using OutboundOpenInfo = std::monostate;
  using Event = HandlerEventOf<Handler>;

  explicit Handler(GossipProtocolConfig config);

  /// The gossip ids while enabled; nothing (every stream refused) once disabled.
  ProtocolOffer<GossipUpgrade, std::monostate> listen_protocol() const;
  /// True while enabled and the peer is in one of our meshes.
  bool connection_keep_alive() const { return enabled() && mesh_member_; }
  Poll<Event> poll(Context& cx);
  Poll<std::optional<HandlerEvent>> poll_close(Context&) { return std::optional<HandlerEvent>(); }
  void on_behaviour_event(HandlerIn input);
  void on_connection_event(ConnectionEventOf<Handler> event);

  bool enabled() const { return !disabled_.has_value(); }
  std::size_t pending_rpc_count() const { return pending_rpcs_.size(); }

 private:
  enum class DisabledReason : std::uint8_t { Unsupported, AttemptsExhausted };

  struct Reading {
    std::unique_ptr<Negotiated> stream;
    Bytes buffer;
  };
  struct Closing {
    std::unique_ptr<Negotiated> stream;
  };
  using InboundSlot = std::variant<std::monostate, Reading, Closing>;

  struct Idle {
    std::unique_ptr<Negotiated> stream;
  };
  struct Sending {
    std::unique_ptr<Negotiated> stream;
    Bytes frame;
    std::size_t written = 0;
  };
  struct Flushing {
    std::unique_ptr<Negotiated> stream;
  };
  using OutboundSlot = std::variant<std::monostate, Idle, Sending, Flushing>;

  void queue_item(const RpcItem& item);
  void on_outbound_outcome();
  void on_inbound_stream(GossipUpgrade::Output output);
  void on_outbound_stream(GossipUpgrade::Output output);
  void on_outbound_failed(const StreamUpgradeFailure<Infallible>& failure);
  void learn_kind(GossipPeerKind kind);
  void disable(DisabledReason reason);
  std::optional<Event> poll_disabled();
  /// The outbound stream request, when items wait and no stream is there or asked for.
  std::optional<Event> request_outbound();
  void drive_outbound(Context& cx);
  /// One step of the outbound slot; false when it cannot go on now.
  bool step_outbound(Context& cx);
  Poll<Event> poll_inbound(Context& cx);

  GossipProtocolConfig config_;
  GossipCodec codec_;
  std::optional<DisabledReason> disabled_;
  bool disabled_reported_ = false;
  std::deque<Bytes> pending_rpcs_;  // encoded frames, oldest first
  std::size_t pending_bytes_ = 0;
  bool dropping_ = false;  // the last item was dropped for want of room
  InboundSlot inbound_;
  OutboundSlot outbound_;
  std::uint32_t outbound_attempts_ = 0;
  std::uint32_t inbound_attempts_ = 0;
  bool outbound_requested_ = false;
  bool kind_reported_ = false;
  bool mesh_member_ = false;
  std::optional<GossipPeerKind> peer_kind_;
};

}  // namespace corvetail::p2p::gossipsub
