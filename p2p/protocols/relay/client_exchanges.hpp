#pragma once
// The relay client's exchanges on single streams of its connection to a relay: asking for a
// reservation and for a circuit (outbound HOP streams), reading a circuit announcement
// (inbound STOP stream) and accepting or denying it. Each owns its stream and drops it when it
// ends, except where the stream is handed back to carry the circuit's bytes. Failures come back
// as values; nothing is logged or retried here.
#include <cstdint>
#include <functional>
#include <optional>

#include "p2p/core/future.hpp"
#include "p2p/protocols/relay/framed_stream.hpp"
#include "p2p/protocols/relay/relay_reading.hpp"

namespace corvetail::p2p::relay {

/// Whole seconds since the Unix epoch, read when an answer arrives.
using UnixClock = std::function<std::uint64_t()>;
std::uint64_t system_unix_seconds();

/// An opened circuit: the stream that now carries the peer's bytes, the bytes already read
/// past the relay's answer, and the limits the relay announced.
struct OutboundCircuit {
  StreamBox stream;
  Bytes read_buffer;
  std::optional<CircuitLimit> limit;
};

/// A circuit the relay announced, still waiting for this side's answer.
struct InboundCircuit {
  std::unique_ptr<FramedStream> framed;
  PeerId src_peer_id;
  std::optional<CircuitLimit> limit;
};

BoxFuture<tl::expected<ReservationTerms, ReserveError>> reserve(StreamBox hop, UnixClock clock = system_unix_seconds);
BoxFuture<tl::expected<OutboundCircuit, ConnectError>> connect(StreamBox hop, PeerId destination);
BoxFuture<tl::expected<InboundCircuit, StopStreamError>> read_stop_request(StreamBox stop);
/// Answers OK and gives back the stream with the bytes already read past the announcement.
BoxFuture<tl::expected<FramedStream::Parts, StopStreamError>> accept(InboundCircuit circuit);
BoxFuture<tl::expected<void, StopStreamError>> deny(InboundCircuit circuit, Status status);

}  // namespace corvetail::p2p::relay
