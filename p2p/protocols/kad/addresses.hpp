#pragma once
// Addresses: the known addresses of one peer in the routing table. Never empty, in insertion
// order, and `insert` never takes an address it already holds (equal byte forms).
#include <string>
#include <vector>

#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::p2p::kad {

class Addresses {
 public:
  explicit Addresses(Multiaddr address) : list_{std::move(address)} {}

  const Multiaddr& first() const { return list_.front(); }
  const std::vector<Multiaddr>& iter() const { return list_; }
  std::vector<Multiaddr> into_vec() && { return std::move(list_); }
  std::size_t size() const { return list_.size(); }

  /// Appends; false (unchanged) when an equal address is already there.
  bool insert(Multiaddr address);
  /// Removes the first equal address; false (unchanged) only when it is the last one left,
  /// because the list is never empty. An address not in the list is a success.
  bool remove(const Multiaddr& address);
  /// Replaces the first address equal to `old` in place; false when none is.
  bool replace(const Multiaddr& old, Multiaddr replacement);

  /// "[/ip4/…, /ip6/…]"
  std::string debug() const;

  bool operator==(const Addresses&) const = default;

 private:
  std::vector<Multiaddr> list_;
};

}  // namespace corvetail::p2p::kad
