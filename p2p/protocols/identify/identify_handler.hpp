#pragma once
// identify::Handler: the per-connection half of identify. It asks the peer for its record at
// once and every `interval`, answers the peer's requests with the node's record, pushes the
// node's record when told or when the node's protocols on this connection change, receives
// the peer's pushes, and tells the connection which protocols the peer gained or lost.
// At most 256 exchanges run at once, each for at most 60 s; it never keeps a connection open.
#include <cstdint>
#include <memory>
#include <set>
#include <variant>
#include <vector>

#include "p2p/core/ready_upgrade.hpp"
#include "p2p/core/select_upgrade.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/protocols/identify/identify_info.hpp"
#include "p2p/protocols/identify/timed_exchanges.hpp"
#include "p2p/swarm/connection_handler.hpp"
#include "p2p/swarm/protocol_set.hpp"

namespace corvetail::p2p::identify {

inline constexpr std::size_t kMaxConcurrentExchanges = 256;
inline constexpr Duration kExchangeTimeout = std::chrono::seconds(60);

using AddressSet = std::set<Multiaddr>;

/// Why one exchange failed: the stream did not come up, or the record did not go through.
class IdentifyFailure {
 public:
  enum class Kind { TimedOut, NoCommonProtocol, Io, Protocol };

  static IdentifyFailure timed_out() { return IdentifyFailure(Kind::TimedOut, std::monostate{}); }
  static IdentifyFailure no_common_protocol() { return IdentifyFailure(Kind::NoCommonProtocol, std::monostate{}); }
  static IdentifyFailure io(IoError error) { return IdentifyFailure(Kind::Io, std::move(error)); }
  static IdentifyFailure protocol(IdentifyProtocolError error) { return IdentifyFailure(Kind::Protocol, std::move(error)); }

  Kind kind() const { return kind_; }
  const IoError& io_error() const { return std::get<IoError>(cause_); }
  const IdentifyProtocolError& protocol_error() const { return std::get<IdentifyProtocolError>(cause_); }
  std::string debug() const;

 private:
  IdentifyFailure(Kind kind, std::variant<std::monostate, IoError, IdentifyProtocolError> cause)
      : kind_(kind), cause_(std::move(cause)) {}
  Kind kind_;
  std::variant<std::monostate, IoError, IdentifyProtocolError> cause_;
};

struct RecordArrived {
  Info info;
};
struct AnswerSent {};
struct PushSent {
  Info info;
};
struct ExchangeFailed {
  IdentifyFailure error;
};
using IdentifyHandlerEvent = std::variant<RecordArrived, AnswerSent, PushSent, ExchangeFailed>;

struct ReplaceAddresses {
  AddressSet addresses;
};
struct PushNow {};
using IdentifyHandlerInput = std::variant<ReplaceAddresses, PushNow>;

/// Which of our two kinds of outbound stream a request was for.
enum class OutboundKind { Identify, Push };

class Handler {
 public:
  using FromBehaviour = IdentifyHandlerInput;
  using ToBehaviour = IdentifyHandlerEvent;
  using InboundProtocol = SelectUpgrade<ReadyUpgrade, ReadyUpgrade>;  // identify, push
  using InboundOpenInfo = std::monostate;
  using OutboundProtocol = ReadyUpgrade;
  using OutboundOpenInfo = OutboundKind;
  using Event = HandlerEventOf<Handler>;

  struct Settings {
    Duration interval;
    PeerId remote_peer;
    PublicKey public_key;
    std::string protocol_version;
    std::string agent_version;
    Multiaddr observed_addr;
    AddressSet advertised_addrs;
  };

  Handler(Settings settings, std::shared_ptr<TimerSource> timers);

  ProtocolOffer<InboundProtocol, InboundOpenInfo> listen_protocol() const;
  /// Identify takes no part in keeping a connection open.
  bool connection_keep_alive() const { return false; }
  Poll<Event> poll(Context& cx);
  Poll<std::optional<ToBehaviour>> poll_close(Context&) { return std::optional<ToBehaviour>(); }
  void on_behaviour_event(IdentifyHandlerInput input);
  void on_connection_event(ConnectionEventOf<Handler> event);

  /// The node's record as it would be sent now.
  Info build_record() const;

 private:
  struct AnswerDone {};
  struct RecordReceived {
    Info info;
  };
  struct PushDone {
    Info info;
  };
  struct PushReceived {
    PushInfo push;
  };
  using Finished = std::variant<AnswerDone, RecordReceived, PushDone, PushReceived>;
  using ExchangeResult = tl::expected<Finished, IdentifyProtocolError>;

  void add_exchange(BoxFuture<ExchangeResult> exchange, const char* warning_when_full, bool answering);
  void on_inbound(Either<std::unique_ptr<Negotiated>, std::unique_ptr<Negotiated>> stream);
  void on_outbound(std::unique_ptr<Negotiated> stream, OutboundKind kind);
  void on_outbound_failed(const StreamUpgradeFailure<Infallible>& error);
  void on_local_protocols_change(const ProtocolsChange& change);
  void absorb_remote_record(const Info& info);
  /// None for a push that arrived before any answer.
  std::optional<Event> finished_event(ExchangeResult result);
  static Event open_outbound(OutboundKind kind);

  Settings settings_;
  std::shared_ptr<TimerSource> timers_;
  SupportedProtocols local_protocols_;
  ProtocolSet remote_protocols_;
  std::optional<Info> remote_record_;
  bool answered_request_ = false;
  std::unique_ptr<Sleep> identify_timer_;
  TimedExchanges<ExchangeResult> exchanges_;
  std::vector<Event> pending_outputs_;  // a stack: the newest goes out first
};

}  // namespace corvetail::p2p::identify
