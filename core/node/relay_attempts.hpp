#pragma once
// Short memory of relayed dials: which relay was tried for which target, and which relays
// refused circuits for lack of resources, so that relays are not hammered and full ones
// are skipped for a minute. Lives on the network task only.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/swarm/dial_error.hpp"

namespace corvetail::core {

using RelayInstant = std::chrono::steady_clock::time_point;

enum class RelayFailureKind : std::uint8_t { ResourceLimitExceeded = 0, NoReservation = 1, Other = 2 };

/// The relay of a circuit address: the peer of the last /p2p component before the first
/// /p2p-circuit. Nothing for a direct address or a circuit without a /p2p before it.
std::optional<p2p::PeerId> relay_of_circuit_address(const p2p::Multiaddr& address);

struct RelayFailure {
  p2p::PeerId relay;
  RelayFailureKind kind;
  bool operator==(const RelayFailure&) const = default;
};

/// One entry per tried address of a failed dial that goes through a relay, in address order,
/// classified by the relay's refusal found among the error's causes. Empty for a failure that
/// tried no addresses.
std::vector<RelayFailure> relay_failures_of(const p2p::DialError& error);

class RelayAttemptTable {
 public:
  static constexpr std::chrono::seconds kAttemptMemory{15};
  static constexpr std::chrono::seconds kFullPause{60};
  static constexpr std::size_t kPruneAbove = 4096;
  static constexpr std::size_t kAttemptsKeptWhenCrowded = 410;

  RelayAttemptTable();

  void note_attempt(const p2p::PeerId& target, const p2p::PeerId& relay, RelayInstant now);
  /// Attempts for `target` younger than 15 whole seconds.
  std::size_t recent_attempt_count(const p2p::PeerId& target, RelayInstant now) const;
  bool recently_attempted(const p2p::PeerId& target, const p2p::PeerId& relay, RelayInstant now) const;
  void mark_relay_full(const p2p::PeerId& relay, RelayInstant now);
  bool relay_marked_full(const p2p::PeerId& relay, RelayInstant now) const;

  std::size_t size() const { return full_relays_.size() + attempts_.size(); }

 private:
  // Peer ids come from the network, so the maps hash them with a key of their own.
  struct SeededHash {
    std::array<std::uint8_t, 16> key;
    std::size_t operator()(const p2p::PeerId& peer) const;
    std::size_t operator()(const std::pair<p2p::PeerId, p2p::PeerId>& pair) const;
  };

  static bool is_recent(RelayInstant at, RelayInstant now);
  void prune(RelayInstant now);

  std::unordered_map<p2p::PeerId, RelayInstant, SeededHash> full_relays_;
  std::unordered_map<std::pair<p2p::PeerId, p2p::PeerId>, RelayInstant, SeededHash> attempts_;
};

}  // namespace corvetail::core
