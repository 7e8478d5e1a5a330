#pragma once
// The relay's exchanges on single streams: reading a client's HOP request, answering it
// (granting or denying a reservation, denying or accepting a circuit), and the STOP exchange
// that asks a reserved peer to take a circuit. Each owns its stream; the accepting ones give it
// back, with the bytes already read past the record, to carry the circuit.
#include <memory>

#include "p2p/core/future.hpp"
#include "p2p/protocols/relay/framed_stream.hpp"
#include "p2p/protocols/relay/relay_reading.hpp"

namespace corvetail::p2p::relay {

struct InboundHopRequest {
  HopRequest request;
  std::unique_ptr<FramedStream> framed;  // to answer on
};

BoxFuture<tl::expected<InboundHopRequest, HopRequestError>> read_hop_request(StreamBox hop);

/// Sends a final answer (a reservation grant or denial, a circuit denial) and closes.
BoxFuture<tl::expected<void, CodecError>> answer_and_close(std::unique_ptr<FramedStream> framed, HopMessage answer);
/// Tells the source its circuit is open and gives its stream back.
BoxFuture<tl::expected<FramedStream::Parts, CodecError>> accept_circuit(std::unique_ptr<FramedStream> framed,
                                                                       const Limit& limit);

/// Announces a circuit from `source` on a negotiated STOP stream and reads the answer.
BoxFuture<tl::expected<FramedStream::Parts, StopConnectError>> stop_exchange(StreamBox stop, const PeerId& source,
                                                                            const Limit& limit);

}  // namespace corvetail::p2p::relay
