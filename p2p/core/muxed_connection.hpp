#pragma once
// What every swarm's transport yields for a connection: the remote peer and its boxed
// multiplexer. The swarm and its connection tasks only know these two names; which protocols
// secure and multiplex a connection is the business of the pipelines that build the transport
// (p2p/transports/pipeline).
#include <memory>
#include <utility>

#include "p2p/core/boxed_transport.hpp"
#include "p2p/core/io_error.hpp"
#include "p2p/core/stream_muxer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::p2p {

using MuxedConnection = std::pair<PeerId, std::unique_ptr<StreamMuxerBox>>;
using SwarmTransport = TransportBox<MuxedConnection, IoError>;

}  // namespace corvetail::p2p
