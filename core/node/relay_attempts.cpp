/*
 * Turns failed dials into per-relay refusals and keeps two time-stamped maps, one of attempts by
 * target and relay, one of relays considered full. Callers pass in the current time, and the
 * lookups judge age against it, so a stale entry stops counting even while it is still stored.
 * Stale entries are removed by prune, which runs at the start of both recording methods. There is
 * no lock, so calls must not overlap.
 */
#include "core/node/relay_attempts.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "core/node/main_swarm_transport.hpp"
#include "p2p/protocols/relay/relay_errors.hpp"
#include "p2p/util/byte_order.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {
namespace {

std::array<std::uint8_t, 16> random_hash_key() {
  // libsodium has to be initialised before its random generator is used.
  ensure_sodium();
  std::array<std::uint8_t, 16> key;
  randombytes_buf(key.data(), key.size());
  return key;
}

std::size_t keyed_hash(const std::array<std::uint8_t, 16>& key, ByteView bytes) {
  std::array<std::uint8_t, crypto_shorthash_BYTES> out;
  crypto_shorthash(out.data(), bytes.data(), bytes.size(), key.data());
  // The hash bytes are read as one big-endian integer. The value depends on the key, so it means
  // nothing outside the map that holds that key.
  return static_cast<std::size_t>(load_be(out));
}

RelayFailureKind classify(const p2p::TransportError<p2p::IoError>& error) {
  using Refusal = p2p::relay::ConnectError;
  const auto* refusal = relay_refusal_of(error);
  if (!refusal) return RelayFailureKind::Other;
  switch (refusal->kind) {
    case Refusal::Kind::ResourceLimitExceeded: return RelayFailureKind::ResourceLimitExceeded;
    case Refusal::Kind::NoReservation: return RelayFailureKind::NoReservation;
    default: return RelayFailureKind::Other;
  }
}

}  // namespace

std::vector<RelayFailure> relay_failures_of(const p2p::DialError& error) {
  std::vector<RelayFailure> failures;
  const auto* transport = error.get<p2p::DialError::Transport>();
  if (!transport) return failures;
  for (const auto& [address, cause] : transport->errors) {
    // Direct addresses yield no relay and are skipped. A relay tried through two addresses gives
    // two entries, since nothing is merged here.
    if (auto relay = relay_of_circuit_address(address)) failures.push_back({*relay, classify(cause)});
  }
  return failures;
}

std::optional<p2p::PeerId> relay_of_circuit_address(const p2p::Multiaddr& address) {
  std::optional<p2p::PeerId> last_peer;
  for (const auto& component : address) {
    // Stopping at the first circuit keeps the target out of the result: /p2p/A/p2p-circuit/p2p/B
    // gives A, not B. With no /p2p seen yet, last_peer is still empty and so is the answer.
    if (std::holds_alternative<p2p::proto::P2pCircuit>(component)) return last_peer;
    if (auto* p2p_component = std::get_if<p2p::proto::P2p>(&component)) last_peer = p2p_component->peer;
  }
  return std::nullopt;
}

std::size_t RelayAttemptTable::SeededHash::operator()(const p2p::PeerId& peer) const {
  return keyed_hash(key, peer.to_bytes());
}

std::size_t RelayAttemptTable::SeededHash::operator()(const std::pair<p2p::PeerId, p2p::PeerId>& pair) const {
  auto bytes = pair.first.to_bytes();
  // Order matters: (target, relay) and (relay, target) hash differently. The map still compares
  // whole pairs, so a hash collision costs time, not correctness.
  append(bytes, pair.second.to_bytes());
  return keyed_hash(key, bytes);
}

RelayAttemptTable::RelayAttemptTable()
    : full_relays_(0, SeededHash{random_hash_key()}), attempts_(0, SeededHash{random_hash_key()}) {}

bool RelayAttemptTable::is_recent(RelayInstant at, RelayInstant now) {
  // The cast drops the fraction: 14.9 seconds counts as 14 and is recent, 15.0 is not.
  return std::chrono::duration_cast<std::chrono::seconds>(now - at) < kAttemptMemory;
}

void RelayAttemptTable::prune(RelayInstant now) {
  // Both maps count towards this threshold, so small tables skip the full scans below.
  if (size() < kPruneAbove) return;
  std::erase_if(full_relays_, [now](const auto& item) { return item.second <= now; });
  std::erase_if(attempts_, [now](const auto& item) { return !is_recent(item.second, now); });
  if (size() >= kPruneAbove) {
    std::vector<std::pair<std::pair<p2p::PeerId, p2p::PeerId>, RelayInstant>> oldest(attempts_.begin(),
                                                                                     attempts_.end());
    attempts_.clear();
    std::sort(oldest.begin(), oldest.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    auto kept = std::min(oldest.size(), kAttemptsKeptWhenCrowded);
    attempts_.insert(oldest.begin(), oldest.begin() + static_cast<std::ptrdiff_t>(kept));
  }
  // Here the map of full relays is measured alone: 4000 of them beside 200 attempts pass the first
  // check but are not cleared.
  if (full_relays_.size() >= kPruneAbove) full_relays_.clear();
}

void RelayAttemptTable::note_attempt(const p2p::PeerId& target, const p2p::PeerId& relay, RelayInstant now) {
  prune(now);
  attempts_.insert_or_assign({target, relay}, now);
}

std::size_t RelayAttemptTable::recent_attempt_count(const p2p::PeerId& target, RelayInstant now) const {
  // The map is keyed by the pair, so counting for one target walks the whole table.
  return static_cast<std::size_t>(std::count_if(attempts_.begin(), attempts_.end(), [&](const auto& item) {
    return item.first.first == target && is_recent(item.second, now);
  }));
}

bool RelayAttemptTable::recently_attempted(const p2p::PeerId& target, const p2p::PeerId& relay,
                                           RelayInstant now) const {
  auto found = attempts_.find({target, relay});
  return found != attempts_.end() && is_recent(found->second, now);
}

void RelayAttemptTable::mark_relay_full(const p2p::PeerId& relay, RelayInstant now) {
  prune(now);
  // The stored value is the end of the pause, not its start, unlike in attempts_. A relay marked
  // at second 0 is full at 59 and free at 60, and a new mark restarts the pause.
  full_relays_.insert_or_assign(relay, now + kFullPause);
}

bool RelayAttemptTable::relay_marked_full(const p2p::PeerId& relay, RelayInstant now) const {
  auto found = full_relays_.find(relay);
  return found != full_relays_.end() && now < found->second;
}

}  // namespace corvetail::core
