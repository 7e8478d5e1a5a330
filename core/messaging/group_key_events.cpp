/*
 * Moves group keys between signed key events and the store, and decides whether a group's media
 * may be published. A received event must pass the private-chat test and the signature check, and
 * its creator then selects the path: the own identity's events can yield a group key, those of
 * others are only stored, up to a cap. Signing goes the other way, wrapping a held key for the own
 * identity and storing the event in the same row form. The publishing guard reads the keys, sealed
 * rows and events that these steps leave behind.
 */
#include "core/messaging/group_key_events.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/messaging/chat_signer.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_seal.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/identity/peer_id_keys.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {

namespace {

constexpr std::size_t kX25519Size = 32;

// One event becomes one row per recipient. The event's fields and signature are repeated in each
// row, next to that recipient's wrap.
KeyEventRow row_of(const KeyEventData& event, const KeyWrap& wrap) {
  return KeyEventRow{event.group_id, event.key_version, event.created_by, event.timestamp, wrap.recipient,
                     wrap.eph_pub,   wrap.nonce,        wrap.sealed,      event.signature};
}

bool equal(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

// Every wrap with a well-sized recipient is stored, also those meant for other keys. The outcome
// turns to KeyGained only when a wrap for the own public key opens and its key is newly inserted;
// otherwise it stays Own.
KeyEventOutcome apply_own_event(SqliteStore& store, const KeyEventData& event, const X25519Key& own_secret,
                                const X25519Key& own_public) {
  KeyEventOutcome outcome = KeyEventOutcome::Own;
  for (const KeyWrap& wrap : event.wrapped_for) {
    // An X25519 public key has exactly 32 bytes, so a recipient of another length is passed over
    // without giving up the rest of the event.
    if (wrap.recipient.size() != kX25519Size) continue;
    (void)insert_key_event(store, row_of(event, wrap));
    // Once a key has been gained, later wraps are still stored but no longer opened.
    if (outcome == KeyEventOutcome::KeyGained || !equal(wrap.recipient, own_public)) continue;
    auto key = unwrap_group_key(own_secret, wrap);
    if (!key) continue;
    const std::string key_hex = hex_encode(*key);
    // The raw key is wiped through sodium because the compiler may drop a plain memset on a buffer
    // that is not read again.
    sodium_memzero(key->data(), key->size());
    auto inserted = insert_group_key_if_absent(store, event.group_id, key_hex, event.key_version);
    if (inserted && *inserted) outcome = KeyEventOutcome::KeyGained;
  }
  return outcome;
}

// The answer is Foreign even when nothing was stored, so it tells whose event it was and not
// whether rows were added.
KeyEventOutcome apply_foreign_event(SqliteStore& store, const KeyEventData& event, ByteView local_peer_id) {
  auto stored = count_key_events_by_others(store, event.group_id, local_peer_id);
  if (!stored) return KeyEventOutcome::Foreign;
  std::uint64_t count = *stored;
  // Bounds the work for one event, however many wraps it lists; wraps with a badly sized recipient
  // use up this allowance too.
  const std::size_t looked_at = std::min<std::size_t>(event.wrapped_for.size(), kForeignKeyEventCap);
  for (std::size_t i = 0; i < looked_at; ++i) {
    const KeyWrap& wrap = event.wrapped_for[i];
    if (wrap.recipient.size() != kX25519Size) continue;
    // The count includes rows from earlier events. With 60 stored and 10 good wraps arriving, four
    // are handed to the store, the count reaches 64 and the loop stops.
    if (count >= kForeignKeyEventCap) break;
    ++count;
    (void)insert_key_event(store, row_of(event, wrap));
  }
  return KeyEventOutcome::Foreign;
}

}  // namespace

bool names_private_chat(SqliteStore& store, std::string_view group_id) {
  auto direct = is_direct_chat(store, group_id);
  return direct && *direct;
}

bool names_private_chat_or_unknown(SqliteStore& store, std::string_view group_id) {
  auto direct = is_direct_chat(store, group_id);
  return !direct || *direct;
}

KeyEventOutcome apply_key_event(SqliteStore& store, const KeyEventData& event, ByteView local_peer_id,
                                const X25519Key& own_secret, const X25519Key& own_public) {
  if (names_private_chat_or_unknown(store, event.group_id)) {
    spdlog::debug("[PCHAT] evento de llave ignorado en el chat {}", first_chars(event.group_id));
    return KeyEventOutcome::Dropped;
  }
  // The signature must hold before created_by is looked at, because that field chooses the path
  // and the own path can put a group key in the store.
  if (!verify_key_event(event)) {
    spdlog::warn("[KEY-EVENT] Evento de llave RECHAZADO (firma inválida o ausente) en {}", first_chars(event.group_id));
    return KeyEventOutcome::Dropped;
  }
  if (equal(event.created_by, local_peer_id)) return apply_own_event(store, event, own_secret, own_public);
  return apply_foreign_event(store, event, local_peer_id);
}

std::optional<KeyEventData> sign_and_store_key_event(SqliteStore& store, std::string_view group_id,
                                                     const GroupKeyBytes& group_key, std::uint32_t key_version,
                                                     const p2p::Keypair& identity) {
  if (names_private_chat_or_unknown(store, group_id)) return std::nullopt;
  const Bytes own_id = p2p::peer_id_bytes_of_public_key(identity.public_key());
  auto own_public = p2p::peer_x25519_public(own_id);
  if (!own_public) return std::nullopt;
  // An event counts as known by group, key version, creator and recipient together, so a new key
  // version gets an event of its own.
  auto known = has_key_event(store, group_id, key_version, own_id, *own_public);
  if (!known || *known) return std::nullopt;
  auto wrapped = wrap_group_key(group_key, *own_public);
  if (!wrapped) return std::nullopt;

  KeyEventData event;
  event.group_id = std::string(group_id);
  event.key_version = key_version;
  event.created_by = own_id;
  event.timestamp = store_now_seconds();
  // The only recipient is the own X25519 key, computed from the peer id, so the event can be
  // opened with the secret of this same identity.
  event.wrapped_for.push_back(KeyWrap{Bytes(own_public->begin(), own_public->end()),
                                      Bytes(wrapped->eph_pub.begin(), wrapped->eph_pub.end()),
                                      Bytes(wrapped->nonce.begin(), wrapped->nonce.end()),
                                      Bytes(wrapped->sealed.begin(), wrapped->sealed.end())});
  // The record is built while the signature is still empty, so the other fields must be filled in
  // before this step.
  auto signature = identity.sign(build_key_event_record(event));
  if (!signature) {
    spdlog::warn("[KEY-EVENT] No se pudo firmar el evento de llave de {} — envoltura omitida", first_chars(group_id));
    return std::nullopt;
  }
  event.signature = std::move(*signature);
  (void)insert_key_event(store, row_of(event, event.wrapped_for.front()));
  return event;
}

// A private chat seals with its own key and needs no group key; a store that cannot tell a chat
// from a group lets nothing out, since a chat keeps a group row and a key under its id too. A key
// that cannot be read lets nothing out either: the group may well be encrypted, and what left
// now would leave in the clear.
tl::expected<void, SealError> require_group_key(SqliteStore& store, std::string_view group_id) {
  auto direct = is_direct_chat(store, group_id);
  if (!direct) {
    return tl::unexpected(SealError{SealRefusal::PrivateChatGate, "el álbum", std::string(kChatSignerCannotCheck)});
  }
  if (*direct) return {};
  auto key = get_group_key(store, group_id);
  if (!key) return tl::unexpected(SealError{SealRefusal::CannotSeal, "el álbum", {}});
  if (!key->has_value()) {
    auto sealed = list_sealed_messages(store, group_id);
    auto events = count_key_events(store, group_id);
    // With no key held, either sealed rows or key events are enough to show that the group is
    // encrypted. A group with neither counts as plain and may publish.
    const bool encrypted = (sealed && !sealed->empty()) || (events && *events);
    if (!encrypted) return {};
    return tl::unexpected(SealError{SealRefusal::EncryptedElsewhere, "el álbum", {}});
  }
  // Holding a key row is not enough: its text must decode to exactly kGroupKeySize bytes, or
  // publishing is refused.
  auto bytes = hex_decode((*key)->key_hex);
  if (bytes && bytes->size() == kGroupKeySize) return {};
  return tl::unexpected(SealError{SealRefusal::CannotSeal, "el álbum", {}});
}

}  // namespace corvetail::core
