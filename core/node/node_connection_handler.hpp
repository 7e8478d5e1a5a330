#pragma once
// NodeConnectionHandler: the handler of every connection of the main swarm. It holds one
// handler per member of the node's composed behaviour, in member order, joined as the chain
// (((h1 ⊕ h2) ⊕ h3) … ⊕ h25) of SelectHandler pairs. Everything that belongs to one member
// (its events, the commands for it, its streams) travels labelled with the member: a label
// is the member's path of Left/Right tags through the chain.
//
//   auto command = label_command_at<member_index(NodeMember::HistorySync)>(std::move(request));
//   visit_member_event(std::move(event), [](auto member, auto&& inner) { ... });
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/node/alive_handler.hpp"
#include "core/node/node_behaviour_member.hpp"
#include "core/node/node_exchange_codecs.hpp"
#include "p2p/protocols/autonat/autonat_instance.hpp"
#include "p2p/protocols/dcutr/dcutr_behaviour.hpp"
#include "p2p/protocols/gossipsub/handler.hpp"
#include "p2p/protocols/identify/identify_handler.hpp"
#include "p2p/protocols/kad/handler.hpp"
#include "p2p/protocols/ping/ping_handler.hpp"
#include "p2p/protocols/relay/client/client_behaviour.hpp"
#include "p2p/protocols/relay/server_behaviour.hpp"
#include "p2p/protocols/request_response/handler.hpp"
#include "p2p/swarm/combinator_null_handler.hpp"
#include "p2p/swarm/combinator_select_handler.hpp"
#include "p2p/swarm/combinator_toggle_handler.hpp"

namespace corvetail::core {

using MediaV1Handler = p2p::request_response::RequestResponseHandler<MediaV1ExchangeCodec>;
using MediaV2Handler = p2p::request_response::RequestResponseHandler<MediaV2ExchangeCodec>;
using HistorySyncHandler = p2p::request_response::RequestResponseHandler<HistorySyncExchangeCodec>;
using ThumbsSyncHandler = p2p::request_response::RequestResponseHandler<ThumbsSyncExchangeCodec>;
using ReplQueryHandler = p2p::request_response::RequestResponseHandler<ReplQueryExchangeCodec>;
using DirSyncHandler = p2p::request_response::RequestResponseHandler<DirSyncExchangeCodec>;
using PinRequestHandler = p2p::request_response::RequestResponseHandler<PinRequestExchangeCodec>;
using MediaDigestHandler = p2p::request_response::RequestResponseHandler<MediaDigestExchangeCodec>;
using HeldHandler = p2p::request_response::RequestResponseHandler<HeldExchangeCodec>;
using LetheQueryHandler = p2p::request_response::RequestResponseHandler<LetheQueryExchangeCodec>;
using NerveSyncHandler = p2p::request_response::RequestResponseHandler<NerveSyncExchangeCodec>;
using ReconHandler = p2p::request_response::RequestResponseHandler<ReconCodec>;
using StoreServerHandler = p2p::request_response::RequestResponseHandler<StoreCodec>;
/// The slot of an optional member without a protocol of its own yet.
using OptionalNullHandler = p2p::ToggleHandler<p2p::NullHandler>;

/// The member handlers, in member order. Members whose protocol is not part of the node yet
/// hold a NullHandler (or a switched NullHandler when optional).
using NodeMemberHandlers = std::tuple<p2p::gossipsub::Handler,  // gossipsub
                                      p2p::kad::Handler,       // kademlia
                                      p2p::NullHandler,        // mdns
                                      p2p::identify::Handler,  // identify
                                      p2p::relay::client::ConnectionHandler,  // relay_client
                                      p2p::ToggleHandler<p2p::relay::server::ConnectionHandler>,  // relay_server
                                      p2p::dcutr::ConnectionHandler,  // dcutr
                                      p2p::autonat::AutonatRequestResponse::Handler,  // autonat
                                      p2p::ping::Handler,      // ping
                                      AliveHandler,            // alive
                                      MediaV1Handler,          // media_v1
                                      MediaV2Handler,          // media_v2
                                      HistorySyncHandler,      // history_sync
                                      ThumbsSyncHandler,       // thumbs_sync
                                      ReplQueryHandler,        // repl_query
                                      DirSyncHandler,          // dir_sync
                                      PinRequestHandler,       // pin_request
                                      MediaDigestHandler,      // media_digest
                                      HeldHandler,             // held
                                      p2p::ToggleHandler<LetheQueryHandler>,  // lethe_query
                                      p2p::ToggleHandler<NerveSyncHandler>,  // nerve_sync
                                      p2p::ToggleHandler<ReconHandler>,        // recon
                                      p2p::ToggleHandler<StoreServerHandler>,  // store
                                      p2p::NullHandler,        // dial_budget
                                      p2p::NullHandler,        // limits
                                      OptionalNullHandler>;    // circuit_routes
static_assert(std::tuple_size_v<NodeMemberHandlers> == kNodeMemberCount);

template <NodeMember M>
using MemberHandler = std::tuple_element_t<member_index(M), NodeMemberHandlers>;

/// The chain of the first N member handlers.
template <std::size_t N>
struct NodeHandlerPrefix {
  using type = p2p::SelectHandler<typename NodeHandlerPrefix<N - 1>::type, std::tuple_element_t<N - 1, NodeMemberHandlers>>;
};
template <>
struct NodeHandlerPrefix<1> {
  using type = std::tuple_element_t<0, NodeMemberHandlers>;
};
using NodeHandlerChain = NodeHandlerPrefix<kNodeMemberCount>::type;

class NodeConnectionHandler {
 public:
  using FromBehaviour = NodeHandlerChain::FromBehaviour;
  using ToBehaviour = NodeHandlerChain::ToBehaviour;
  using InboundProtocol = NodeHandlerChain::InboundProtocol;
  using InboundOpenInfo = NodeHandlerChain::InboundOpenInfo;
  using OutboundProtocol = NodeHandlerChain::OutboundProtocol;
  using OutboundOpenInfo = NodeHandlerChain::OutboundOpenInfo;

  explicit NodeConnectionHandler(NodeMemberHandlers handlers);

  /// Every member's inbound names, in member order; the longest of their time-outs.
  p2p::InboundOfferOf<NodeConnectionHandler> listen_protocol();
  /// The names listen_protocol() offers, without building the offer.
  void append_listen_protocol_names(std::vector<std::string>& names);
  /// Whether any member wants the connection kept open.
  bool connection_keep_alive();
  /// The first member with an event, in member order.
  p2p::Poll<p2p::HandlerEventOf<NodeConnectionHandler>> poll(p2p::Context& cx);
  /// Nothing is handed over while the connection closes.
  p2p::Poll<std::optional<ToBehaviour>> poll_close(p2p::Context& cx);
  /// To the member the command is labelled with.
  void on_behaviour_event(FromBehaviour command);
  void on_connection_event(p2p::ConnectionEventOf<NodeConnectionHandler> event);

  /// The handler of one member.
  template <NodeMember M>
  MemberHandler<M>& member() {
    return member_of<member_index(M), kNodeMemberCount>(chain_);
  }

 private:
  template <std::size_t I, std::size_t N, class Chain>
  static auto& member_of(Chain& chain) {
    if constexpr (N == 1) {
      return chain;
    } else if constexpr (I == N - 1) {
      return chain.second();
    } else {
      return member_of<I, N - 1>(chain.first());
    }
  }

  NodeHandlerChain chain_;
};

namespace node_labels {

template <class H>
using FromBehaviourOf = typename H::FromBehaviour;
template <class H>
using ToBehaviourOf = typename H::ToBehaviour;

template <template <class> class Part, std::size_t I, std::size_t N, class T>
Part<typename NodeHandlerPrefix<N>::type> label(T value) {
  using Labelled = Part<typename NodeHandlerPrefix<N>::type>;
  if constexpr (N == 1) {
    return value;
  } else if constexpr (I == N - 1) {
    return Labelled::right(std::move(value));
  } else {
    return Labelled::left(label<Part, I, N - 1>(std::move(value)));
  }
}

template <std::size_t N, class E, class F>
void visit(E&& labelled, F& f) {
  if constexpr (N == 1) {
    f(std::integral_constant<std::size_t, 0>{}, std::move(labelled));
  } else if (labelled.is_right()) {
    f(std::integral_constant<std::size_t, N - 1>{}, std::move(labelled.right()));
  } else {
    visit<N - 1>(std::move(labelled.left()), f);
  }
}

}  // namespace node_labels

/// A command for the handler of member I.
template <std::size_t I, class T>
NodeConnectionHandler::FromBehaviour label_command_at(T command) {
  return node_labels::label<node_labels::FromBehaviourOf, I, kNodeMemberCount>(std::move(command));
}

/// An event of the handler of member I, as the composed handler passes it up.
template <std::size_t I, class T>
NodeConnectionHandler::ToBehaviour label_event_at(T event) {
  return node_labels::label<node_labels::ToBehaviourOf, I, kNodeMemberCount>(std::move(event));
}

/// Calls f(std::integral_constant<std::size_t, member index>, the member's own event).
template <class F>
void visit_member_event(NodeConnectionHandler::ToBehaviour event, F&& f) {
  node_labels::visit<kNodeMemberCount>(std::move(event), f);
}

}  // namespace corvetail::core
