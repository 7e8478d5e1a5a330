#pragma once
// What the behaviour tells one connection handler: a unit to send, or whether
// this connection now carries (or no longer carries) the peer's mesh role.
#include <variant>

#include "p2p/protocols/gossipsub/rpc_item.hpp"

namespace corvetail::p2p::gossipsub {

namespace handler_in {
struct Message {
  RpcItem item;
  bool operator==(const Message&) const = default;
};
struct JoinedMesh {
  bool operator==(const JoinedMesh&) const = default;
};
struct LeftMesh {
  bool operator==(const LeftMesh&) const = default;
};
}  // namespace handler_in

using HandlerIn = std::variant<handler_in::Message, handler_in::JoinedMesh, handler_in::LeftMesh>;

}  // namespace corvetail::p2p::gossipsub
