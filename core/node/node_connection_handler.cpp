#include "core/node/node_connection_handler.hpp"

namespace corvetail::core {

namespace {

template <std::size_t N>
typename NodeHandlerPrefix<N>::type join(NodeMemberHandlers& handlers) {
  if constexpr (N == 1) {
    return std::move(std::get<0>(handlers));
  } else {
    return typename NodeHandlerPrefix<N>::type(join<N - 1>(handlers), std::move(std::get<N - 1>(handlers)));
  }
}

}  // namespace

NodeConnectionHandler::NodeConnectionHandler(NodeMemberHandlers handlers)
    : chain_(join<kNodeMemberCount>(handlers)) {}

p2p::InboundOfferOf<NodeConnectionHandler> NodeConnectionHandler::listen_protocol() {
  return chain_.listen_protocol();
}

void NodeConnectionHandler::append_listen_protocol_names(std::vector<std::string>& names) {
  p2p::append_listen_protocol_names(chain_, names);
}

bool NodeConnectionHandler::connection_keep_alive() { return chain_.connection_keep_alive(); }

p2p::Poll<std::optional<NodeConnectionHandler::ToBehaviour>> NodeConnectionHandler::poll_close(p2p::Context&) {
  return std::optional<ToBehaviour>();
}

void NodeConnectionHandler::on_behaviour_event(FromBehaviour command) { chain_.on_behaviour_event(std::move(command)); }

static_assert(p2p::ConnectionHandler<NodeConnectionHandler>);

}  // namespace corvetail::core
