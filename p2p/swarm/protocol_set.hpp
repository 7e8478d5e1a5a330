#pragma once
// The protocols that the remote peer of one connection is known to support, as its handler
// learns them from the connection's protocol changes.
#include "p2p/swarm/connection_protocols.hpp"

namespace corvetail::p2p {

class SupportedProtocols {
 public:
  /// Whether the set changed.
  bool on_protocols_change(const ProtocolsChange& change);
  const ProtocolSet& protocols() const { return protocols_; }

 private:
  ProtocolSet protocols_;
};

}  // namespace corvetail::p2p
