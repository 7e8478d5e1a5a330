#pragma once
// Whether a request this node sent failed because the connection carrying it went away, so
// that the exchanges can ask again over another connection to the same peer. A stream that
// notices its connection's end before the behaviour does reports it as its own I/O error
// (reset, aborted, not connected, broken pipe); those count as lost too.
#include "p2p/protocols/request_response/failures.hpp"

namespace corvetail::app::swarm_task {

bool is_connection_lost(const p2p::request_response::OutboundFailure& failure);

}  // namespace corvetail::app::swarm_task
