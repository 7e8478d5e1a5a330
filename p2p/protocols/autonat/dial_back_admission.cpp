#include "p2p/protocols/autonat/dial_back_admission.hpp"

#include <algorithm>

#include "p2p/protocols/autonat/address_ips.hpp"

namespace corvetail::p2p::autonat {
namespace {

// The address with its first IP replaced, or nothing when it has no IP, is relayed, or names
// a peer other than `peer`.
std::optional<Multiaddr> rewritten(const Multiaddr& address, const Protocol& observed_ip, const PeerId& peer) {
  Multiaddr out;
  bool replaced = false;
  bool names_peer = false;
  for (const auto& component : address) {
    if (std::holds_alternative<proto::P2pCircuit>(component)) return std::nullopt;
    if (const auto* named = std::get_if<proto::P2p>(&component)) {
      if (named->peer != peer) return std::nullopt;
      names_peer = true;
    }
    if (!replaced && is_ip(component)) {
      out.push(observed_ip);
      replaced = true;
    } else {
      out.push(component);
    }
  }
  if (!replaced) return std::nullopt;
  if (!names_peer) out.push(proto::P2p{peer});
  return out;
}

}  // namespace

std::vector<Multiaddr> dial_back_addresses(const PeerId& peer, const std::vector<Multiaddr>& requested,
                                           const Multiaddr& observed) {
  std::vector<Multiaddr> out;
  auto observed_ip = first_ip(observed);
  if (!observed_ip) return out;
  for (const auto& address : requested) {
    auto candidate = rewritten(address, *observed_ip, peer);
    if (candidate && std::find(out.begin(), out.end(), *candidate) == out.end()) out.push_back(std::move(*candidate));
  }
  return out;
}

std::variant<std::vector<Multiaddr>, DialBackRefusal> DialBackAdmission::admit(const Asker& asker,
                                                                               const DialRequest& request,
                                                                               Instant now) {
  prune(now);
  auto refuse = [](const char* text, ProbeResponseError error = ProbeResponseError::DialRefused) {
    return DialBackRefusal{text, error};
  };
  if (request.peer != asker.peer) return refuse("peer id mismatch", ProbeResponseError::BadRequest);
  if (asker.dial_back_ongoing) return refuse("dial-back already ongoing");
  if (throttled_.size() >= limits_.global_max) return refuse("too many total dials");
  if (accepted_for(asker.peer) >= limits_.per_peer_max) return refuse("too many dials for peer");
  if (!asker.connected) return refuse("peer disconnected before dial-back");
  if (!asker.observed) return refuse("refusing to dial peer with blocked observed address");
  auto addresses = dial_back_addresses(asker.peer, request.addresses, *asker.observed);
  if (addresses.empty()) return refuse("no dialable addresses");
  if (addresses.size() > limits_.max_addresses) addresses.resize(limits_.max_addresses);
  throttled_.emplace_back(asker.peer, now);
  return addresses;
}

void DialBackAdmission::prune(Instant now) {
  while (!throttled_.empty() && throttled_.front().second + limits_.throttle_period < now) throttled_.pop_front();
}

std::size_t DialBackAdmission::accepted_for(const PeerId& peer) const {
  return static_cast<std::size_t>(
      std::count_if(throttled_.begin(), throttled_.end(), [&](const auto& entry) { return entry.first == peer; }));
}

}  // namespace corvetail::p2p::autonat
