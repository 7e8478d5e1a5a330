#pragma once
// Why the behaviour refused a received message.
#include <cstdint>
#include <variant>

#include "p2p/protocols/gossipsub/validation.hpp"

namespace corvetail::p2p::gossipsub {

enum class RejectKind : std::uint8_t {
  SelfOrigin,
  BlackListedPeer,
  BlackListedSource,
  ValidationIgnored,
  ValidationFailed,
};

using RejectReason = std::variant<ValidationError, RejectKind>;

}  // namespace corvetail::p2p::gossipsub
