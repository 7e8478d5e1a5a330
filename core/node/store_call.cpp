#include "core/node/store_call.hpp"

#include "p2p/util/overloaded.hpp"

namespace corvetail::core {

std::string_view store_role_name(StoreRole role) {
  switch (role) {
    case StoreRole::Inbox: return "Inbox";
    case StoreRole::Anonymous: return "Anonymous";
    case StoreRole::Account: return "Account";
    case StoreRole::Archive: return "Archive";
  }
  return "Anonymous";
}

StoreRole store_role_of(const store_wire::StoreOp& op) {
  using namespace store_wire;
  return std::visit(Overloaded{
                        [](const InboxList&) { return StoreRole::Inbox; },
                        [](const InboxDelete&) { return StoreRole::Inbox; },
                        [](const DeliveryPut&) { return StoreRole::Inbox; },
                        [](const ContactPut&) { return StoreRole::Inbox; },
                        [](const ContactDelete&) { return StoreRole::Inbox; },
                        [](const IndexPut&) { return StoreRole::Account; },
                        [](const IndexGet&) { return StoreRole::Account; },
                        [](const Push&) { return StoreRole::Archive; },
                        [](const auto&) { return StoreRole::Anonymous; },
                    },
                    op);
}

std::string StoreCallError::text() const {
  return std::visit(Overloaded{
                        [](const NoRoute& e) { return "sin camino al nodo (" + e.why + ")"; },
                        [](const Timeout&) { return std::string("el nodo no contestó a tiempo"); },
                        [](const ProtocolUnsupported&) { return std::string("el nodo no habla el protocolo de almacén"); },
                        [](const ProtocolFailure& e) { return "fallo del protocolo de almacén (" + e.why + ")"; },
                    },
                    value);
}

StoreCallError outbound_failure_to_error(const p2p::request_response::OutboundFailure& failure) {
  using Kind = p2p::request_response::OutboundFailure::Kind;
  switch (failure.kind) {
    case Kind::DialFailure: return {StoreCallError::NoRoute{"el marcado falló"}};
    case Kind::Timeout: return {StoreCallError::Timeout{}};
    case Kind::ConnectionClosed: return {StoreCallError::ProtocolFailure{"la conexión se cerró"}};
    case Kind::UnsupportedProtocols: return {StoreCallError::ProtocolUnsupported{}};
    case Kind::Io: break;
  }
  return {StoreCallError::ProtocolFailure{failure.error ? failure.error->to_string() : std::string()}};
}

}  // namespace corvetail::core
