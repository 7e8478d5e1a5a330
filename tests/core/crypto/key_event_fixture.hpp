/*
 * Builds key events that pass or fail on their signature alone, with real wraps or cheap numbered
 * ones inside.
 */
#pragma once
// Key events for tests: wraps of a key for a recipient, numbered stand-in wraps, and events
// signed by their creator.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/crypto/key_events.hpp"
#include "tests/core/crypto/group_row_fixture.hpp"

namespace corvetail::core::testing {

// The recipient has to be a key that wrap_group_key accepts.
inline KeyWrap wrap_to(const GroupKeyBytes& key, const X25519Key& recipient) {
  auto w = wrap_group_key(key, recipient);
  return KeyWrap{Bytes(recipient.begin(), recipient.end()), Bytes(w->eph_pub.begin(), w->eph_pub.end()),
                 Bytes(w->nonce.begin(), w->nonce.end()), Bytes(w->sealed.begin(), w->sealed.end())};
}

// Signs last, over the finished fields, so a later change to one of them invalidates the event.
inline KeyEventData signed_event(const p2p::Keypair& creator, std::vector<KeyWrap> wraps, std::uint32_t version = 1) {
  KeyEventData e{"g1", version, peer_id_of(creator), 1'700'000'000, std::move(wraps), {}};
  e.signature = *creator.sign(build_key_event_record(e));
  return e;
}

// Puts n low byte first (258 gives 2, 1), so recipients differ up to 65,535; recipient_size must
// be at least 2.
inline KeyWrap numbered_wrap(std::size_t n, std::size_t recipient_size = 32) {
  Bytes recipient(recipient_size, 0);
  recipient[0] = static_cast<std::uint8_t>(n);
  recipient[1] = static_cast<std::uint8_t>(n >> 8);
  return KeyWrap{recipient, Bytes(32, 1), Bytes(12, 2), Bytes(48, 3)};
}

}  // namespace corvetail::core::testing
