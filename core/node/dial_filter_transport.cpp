#include "core/node/dial_filter_transport.hpp"

#include "core/node/address_rules.hpp"

namespace corvetail::core {

std::optional<p2p::TransportError<p2p::IoError>> dial_refusal(const p2p::Multiaddr& address) {
  if (accept_dial_address(address)) return std::nullopt;
  return p2p::TransportError<p2p::IoError>::not_supported(address);
}

}  // namespace corvetail::core
