#pragma once
// NatStatus: what the node assumes about its own reachability from outside.
#include <optional>
#include <string>

#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::p2p::autonat {

struct NatStatus {
  enum class Kind { Public, Private, Unknown };
  Kind kind = Kind::Unknown;
  std::optional<Multiaddr> address;  // only for Public: where peers reached this node

  static NatStatus public_at(Multiaddr address) { return {Kind::Public, std::move(address)}; }
  static NatStatus private_() { return {Kind::Private, std::nullopt}; }
  static NatStatus unknown() { return {}; }

  bool is_public() const { return kind == Kind::Public; }
  bool operator==(const NatStatus&) const = default;

  /// "Public(/ip4/…)", "Private", "Unknown".
  std::string debug() const;
};

}  // namespace corvetail::p2p::autonat
