#include "p2p/swarm/protocol_set.hpp"

namespace corvetail::p2p {

bool SupportedProtocols::on_protocols_change(const ProtocolsChange& change) {
  bool changed = false;
  for (const auto& protocol : change.protocols) {
    if (change.kind == ProtocolsChange::Kind::Added) {
      changed |= protocols_.insert(protocol).second;
    } else {
      changed |= protocols_.erase(protocol) != 0;
    }
  }
  return changed;
}

}  // namespace corvetail::p2p
