// The composed handler's poll, apart: its instantiation is the heaviest of the chain's.
#include "core/node/node_connection_handler.hpp"

namespace corvetail::core {

p2p::Poll<p2p::HandlerEventOf<NodeConnectionHandler>> NodeConnectionHandler::poll(p2p::Context& cx) {
  return chain_.poll(cx);
}

}  // namespace corvetail::core
