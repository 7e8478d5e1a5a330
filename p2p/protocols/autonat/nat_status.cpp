#include "p2p/protocols/autonat/nat_status.hpp"

namespace corvetail::p2p::autonat {

std::string NatStatus::debug() const {
  switch (kind) {
    case Kind::Public: return "Public(" + (address ? address->to_string() : std::string()) + ")";
    case Kind::Private: return "Private";
    case Kind::Unknown: break;
  }
  return "Unknown";
}

}  // namespace corvetail::p2p::autonat
