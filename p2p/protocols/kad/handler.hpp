#pragma once
// kad::Handler: every Kademlia substream of one connection. In `Server` mode it accepts the
// remote's substreams, hands each request to the behaviour and writes the behaviour's answer
// back on the same substream, which may then carry a further request. For each of the
// behaviour's requests it opens a substream, sends the request, waits for the answer and
// reports it (or the failure) under the request's QueryId. It tells the behaviour once per
// change whether the remote speaks the protocol.
//
// Both sets of substreams are bounded by kMaxNumStreams: a 513th inbound substream takes the
// place of one that idles after an answer, or is dropped; requests beyond 512 in flight wait
// in order. Every outbound exchange ends within kSubstreamTimeout of its request. Nothing a
// peer sends ends more than its own substream.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "p2p/core/either_upgrade.hpp"
#include "p2p/core/ready_upgrade.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/protocols/kad/handler_messages.hpp"
#include "p2p/protocols/kad/kad_stream.hpp"
#include "p2p/swarm/connection_handler.hpp"
#include "p2p/swarm/protocol_set.hpp"

namespace corvetail::p2p::kad {

inline constexpr std::size_t kMaxNumStreams = 512;
inline constexpr Duration kSubstreamTimeout = std::chrono::seconds(10);

class Handler {
 public:
  using FromBehaviour = HandlerIn;
  using ToBehaviour = HandlerEvent;
  using InboundProtocol = EitherUpgrade<KadProtocolUpgrade, DeniedUpgrade>;
  using InboundOpenInfo = std::monostate;
  using OutboundProtocol = KadProtocolUpgrade;
  using OutboundOpenInfo = std::monostate;
  using Event = HandlerEventOf<Handler>;

  Handler(KadProtocolUpgrade protocol_config, ConnectedPoint endpoint, PeerId remote_peer_id, Mode mode,
          std::shared_ptr<TimerSource> timers);

  /// The protocol in `Server` mode, nothing in `Client` mode; asked anew for every substream.
  InboundOfferOf<Handler> listen_protocol() const;
  /// Kademlia never holds a connection open.
  bool connection_keep_alive() const { return false; }
  Poll<Event> poll(Context& cx);
  Poll<std::optional<HandlerEvent>> poll_close(Context&) { return std::optional<HandlerEvent>(); }
  void on_behaviour_event(HandlerIn command);
  void on_connection_event(ConnectionEventOf<Handler> event);

  Mode mode() const { return mode_; }
  std::size_t inbound_substreams() const { return inbound_.size(); }
  std::size_t outbound_exchanges() const { return outbound_.size(); }

 private:
  struct ProtocolStatus {
    bool supported;
    bool reported;
  };
  struct Inbound {
    enum class State { WaitingMessage, WaitingBehaviour, PendingSend, PendingFlush, Closing, Cancelled, Ended };
    State state;
    bool first;
    std::uint64_t id;
    KadStream stream;
    std::optional<KadResponseMsg> response;
  };
  struct Outbound {
    enum class Stage { AwaitingStream, Sending, Reading };
    std::uint32_t key;
    QueryId query_id;
    KadRequestMsg request;
    Stage stage = Stage::AwaitingStream;
    std::optional<KadStream> stream;
    std::optional<IoError> failure;  // the stream never came
    std::unique_ptr<Sleep> deadline;
  };

  void on_inbound_stream(KadStream stream);
  void on_outbound_stream(KadStream stream);
  void on_outbound_failure(IoError error);
  void on_remote_protocols_change(const ProtocolsChange& change);
  void queue_request(KadRequestMsg request, QueryId query_id);
  void answer(RequestId id, KadResponseMsg response);
  void reset(RequestId id);

  std::optional<HandlerEvent> poll_outbound(Context& cx, Instant now);
  /// The event of a finished exchange; none while it runs or when it ends without one.
  std::optional<std::optional<HandlerEvent>> poll_exchange(Outbound& exchange, Context& cx, Instant now);
  std::optional<HandlerEvent> poll_inbound(Context& cx, Instant now);
  std::optional<HandlerEvent> poll_substream(Inbound& substream, Context& cx, Instant now);

  KadProtocolUpgrade protocol_config_;
  Mode mode_;
  ConnectedPoint endpoint_;
  PeerId remote_peer_id_;
  std::shared_ptr<TimerSource> timers_;
  std::uint64_t next_connec_unique_id_ = 0;
  std::uint32_t next_outbound_key_ = 0;
  std::vector<Inbound> inbound_;
  std::vector<Outbound> outbound_;
  std::deque<std::uint32_t> pending_streams_;
  std::deque<std::pair<KadRequestMsg, QueryId>> pending_messages_;
  std::optional<ProtocolStatus> protocol_status_;
  SupportedProtocols remote_supported_protocols_;
  WakerSlot waker_;
};

}  // namespace corvetail::p2p::kad
