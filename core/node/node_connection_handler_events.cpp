// The composed handler's connection events, apart: their routing through every level of the
// chain is instantiated here only.
#include "core/node/node_connection_handler.hpp"

namespace corvetail::core {

void NodeConnectionHandler::on_connection_event(p2p::ConnectionEventOf<NodeConnectionHandler> event) {
  chain_.on_connection_event(std::move(event));
}

}  // namespace corvetail::core
