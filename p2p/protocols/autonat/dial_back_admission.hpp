#pragma once
// Which dial requests the reachability server takes on, and where it dials back. The server
// only ever dials the IP address at which it sees the asking peer (the ports and transports of
// the request are kept), never a relayed address nor another peer, at most 16 addresses, and
// it throttles requests: at most 30 accepted in the last second in all and 3 per peer.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/protocols/autonat/autonat_message.hpp"

namespace corvetail::p2p::autonat {

struct DialBackLimits {
  Duration throttle_period = std::chrono::seconds(1);
  std::size_t global_max = 30;
  std::size_t per_peer_max = 3;
  std::size_t max_addresses = 16;
};

/// Why a request is answered without a dial-back.
struct DialBackRefusal {
  std::string status_text;
  ProbeResponseError error;
  bool operator==(const DialBackRefusal&) const = default;
};

/// What the server knows of the asking peer when a request arrives.
struct Asker {
  PeerId peer;                        // the sender of the request
  bool dial_back_ongoing = false;     // an earlier request still waits for its dial-back
  bool connected = false;             // any connection to it is open
  std::optional<Multiaddr> observed;  // the first qualified address of its connections
};

/// The requested addresses with their IP replaced by the observed one, without relayed ones
/// and ones naming another peer, each ending in the asker's id, without repeats, in request
/// order; empty when the observed address holds no IP.
std::vector<Multiaddr> dial_back_addresses(const PeerId& peer, const std::vector<Multiaddr>& requested,
                                           const Multiaddr& observed);

class DialBackAdmission {
 public:
  explicit DialBackAdmission(DialBackLimits limits = {}) : limits_(limits) {}

  /// The addresses to dial back (at most the limit), recorded against the throttle; or the
  /// refusal, which records nothing.
  std::variant<std::vector<Multiaddr>, DialBackRefusal> admit(const Asker& asker, const DialRequest& request,
                                                              Instant now);

 private:
  void prune(Instant now);
  std::size_t accepted_for(const PeerId& peer) const;

  DialBackLimits limits_;
  std::deque<std::pair<PeerId, Instant>> throttled_;  // accepted requests, oldest first
};

}  // namespace corvetail::p2p::autonat
