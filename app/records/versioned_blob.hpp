#pragma once
// The JSON wrapper in which account-state roots and pages arrive from nodes:
// {"version": <unsigned 64-bit>, "blob": "<URL-safe Base64 without padding>", …}. Other
// members are ignored.
#include <cstdint>
#include <optional>

#include "p2p/util/bytes.hpp"

namespace corvetail::app {

struct VersionedBlob {
  std::uint64_t version = 0;
  Bytes blob;
  bool operator==(const VersionedBlob&) const = default;
};

/// The pair, or nothing when the body is not such a wrapper: empty, not JSON, no
/// non-negative integer `version`, or no `blob` text in strict unpadded URL-safe Base64 ("=",
/// "+" or "/" refuse it). Why a body was refused is deliberately not told: the caller treats
/// every refusal as "nothing usable".
std::optional<VersionedBlob> read_versioned_blob(ByteView body);

}  // namespace corvetail::app
