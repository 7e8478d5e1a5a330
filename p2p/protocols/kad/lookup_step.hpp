#pragma once
// What a lookup tells its query to do next.
#include <optional>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::p2p::kad {

struct LookupStep {
  enum class Kind {
    Contact,     // send a request to `peer` now
    Waiting,     // answers are outstanding and nobody new is to be asked now
    AtCapacity,  // answers are outstanding and no further request is allowed
    Finished,
  };
  Kind kind;
  std::optional<PeerId> peer;  // Contact only

  bool operator==(const LookupStep&) const = default;
};

}  // namespace corvetail::p2p::kad
