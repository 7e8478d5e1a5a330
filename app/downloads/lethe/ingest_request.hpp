#pragma once
// One request to keep a fragment: an offer another node sent over the lethe-query protocol
// (the offering node is the hint, which later receives the attestation), or a content id of
// the shard the node found missing itself.
#include <cstdint>
#include <optional>
#include <string>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::downloads {

struct IngestRequest {
  std::optional<p2p::PeerId> peer_hint;
  std::optional<std::uint64_t> size_hint;
  std::string cid;
  std::optional<std::string> mime;
  bool operator==(const IngestRequest&) const = default;
};

}  // namespace corvetail::app::downloads
