/*
 * Seals an own message and keeps the envelope that travelled on the stored row.
 * seal_message_for_group asks the private chat gate first; a row sealed there never reaches the
 * group key. For other rows group_key_for_send takes the stored key or, when there is none, goes
 * through a guard that looks for encryption by others, waits, and only then mints.
 * save_own_message_guarded puts a store write before all this and undoes it on refusal. The row
 * has to be stored before it is sealed, because the envelope is saved as an update of that row.
 */
#include "core/messaging/seal_outgoing.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include "core/crypto/group_key_text.hpp"
#include "core/crypto/group_row_seal.hpp"
#include "core/messaging/group_key_events.hpp"
#include "core/messaging/message_contenders.hpp"
#include "core/messaging/private_send_gate.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_delete.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/messages_seal.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {

namespace {

constexpr std::string_view kAlbumType = "application/x-corvetail-album";
constexpr int kGuardWaits = 4;

// Whether the group shows that it is encrypted by others. A store error is not evidence of
// absence: it gives nothing, and the caller refuses rather than mint a key that would fork
// the group for good.
std::optional<bool> group_is_sealed_elsewhere(SqliteStore& store, std::string_view group_id) {
  // Asked only while this device has no stored key, so a sealed row or a key event found here
  // points to a key made elsewhere. The second read is needed only when no sealed row exists.
  auto sealed = list_sealed_messages(store, group_id);
  if (!sealed) return std::nullopt;
  if (!sealed->empty()) return true;
  auto events = count_key_events(store, group_id);
  if (!events) return std::nullopt;
  return *events;
}

// The answer only decides whether the key guard waits; it neither refuses a send nor proves that
// the group is encrypted.
bool group_has_other_members(SqliteStore& store, std::string_view group_id, ByteView own_peer_id) {
  auto group = get_group(store, group_id);
  if (group && *group && !(*group)->creator_peer_id.empty() &&
      !std::ranges::equal((*group)->creator_peer_id, own_peer_id)) {
    return true;
  }
  auto others = count_messages_from_others(store, group_id, own_peer_id);
  return others && *others > 0;
}

// Nothing comes back both when the hook is not set and when the host has no answer; callers then
// fall back on the store.
std::optional<bool> seal_host_verdict(const OutgoingSealHooks& hooks, std::string_view group_id) {
  return hooks.private_chat_host ? hooks.private_chat_host(group_id) : std::nullopt;
}

bool is_private_chat_group(SqliteStore& store, std::string_view group_id, const OutgoingSealHooks& hooks) {
  if (auto verdict = seal_host_verdict(hooks, group_id)) return *verdict;
  // A key minted for a private chat would go out in key events: unknown counts as one.
  return names_private_chat_or_unknown(store, group_id);
}

SealError encrypted_elsewhere(const ChatMessage& message) {
  const std::string_view kind = message_kind_noun(message);
  spdlog::info("[KEY-GUARD] {} sin clave local y con evidencia ajena: {} no sale (sin acuñar)",
               first_chars(message.group_id), kind);
  return {SealRefusal::EncryptedElsewhere, kind, {}};
}

// The key guard for a group without a key: refuse when the group is encrypted elsewhere (or
// the store cannot tell), wait a little when others take part, then mint.
tl::expected<GroupKeyBytes, SealError> key_without_stored_one(SqliteStore& store, const p2p::Keypair& identity,
                                                                const ChatMessage& message,
                                                                const OutgoingSealHooks& hooks) {
  auto elsewhere = group_is_sealed_elsewhere(store, message.group_id);
  if (!elsewhere) return tl::unexpected(cannot_seal(message));
  if (*elsewhere) return tl::unexpected(encrypted_elsewhere(message));
  const Bytes own_id = p2p::peer_id_bytes_of_public_key(identity.public_key());
  if (group_has_other_members(store, message.group_id, own_id)) {
    // Evidence is read again after each wait, so a key event that arrives meanwhile stops the
    // mint. If it arrives during the second wait, the loop ends there with EncryptedElsewhere;
    // with none, four rounds pass before minting. Without a wait hook the four reads follow each
    // other at once.
    for (int wait = 0; wait < kGuardWaits; ++wait) {
      if (hooks.wait_one_second) hooks.wait_one_second();
      elsewhere = group_is_sealed_elsewhere(store, message.group_id);
      if (!elsewhere) return tl::unexpected(cannot_seal(message));
      if (*elsewhere) return tl::unexpected(encrypted_elsewhere(message));
    }
  }
  auto minted = mint_group_key(store, message.group_id, hooks);
  if (!minted) return tl::unexpected(cannot_seal(message));
  // The key is already stored at this point, so a failure to sign or store its event does not stop
  // the send; there is just nothing to publish.
  if (auto event = sign_and_store_key_event(store, message.group_id, *minted, 1, identity)) {
    if (hooks.publish_key_event) hooks.publish_key_event(std::move(*event));
  }
  return *minted;
}

tl::expected<GroupKeyBytes, SealError> group_key_for_send(SqliteStore& store, const p2p::Keypair& identity,
                                                            const ChatMessage& message,
                                                            const OutgoingSealHooks& hooks) {
  auto stored = get_group_key(store, message.group_id);
  if (!stored) return tl::unexpected(cannot_seal(message));  // not evidence of absence
  // Only a successful read that finds no row leads to minting. A stored key that cannot be parsed
  // refuses the send, since a fresh key would differ from the one the group already uses.
  if (!*stored) return key_without_stored_one(store, identity, message, hooks);
  auto key = parse_group_key((*stored)->key_hex);
  if (!key) return tl::unexpected(cannot_seal(message));
  return *key;
}

void save_own_envelope(SqliteStore& store, const ChatMessage& message, const ChatMessage& sealed,
                       const GroupKeyBytes& key) {
  // The wire sender is kept only when sealing changed the sender; empty bytes mean that the row
  // travelled under the sender it is stored with.
  const Bytes wire_sender = sealed.sender_peer_id != message.sender_peer_id ? sealed.sender_peer_id : Bytes{};
  auto changed = update_message_seal(store, message.group_id, message.id, sealed.enc_body, sealed.seal, wire_sender);
  if (!changed) {
    spdlog::warn("[SOBRE] no se pudo guardar el sobre propio del mensaje {} en {}: {}", message_chars(message.id),
                 first_chars(message.group_id), changed.error().message);
    return;
  }
  if (!*changed) return;
  // Read back from the store, because what counts is the row that history would serve, not the one
  // in memory. A mismatch is only logged; the sealed row still goes out.
  auto stored = get_message(store, message.group_id, message.id);
  if (stored && *stored && !own_row_serves_signed(**stored, key)) {
    spdlog::warn(
        "[AUTOR] la fila propia {} de {} no cuadra con lo que se firmó: su historial la serviría con una firma que "
        "no vale",
        message_chars(message.id), first_chars(message.group_id));
  }
}

// The own row of a private chat keeps its plain fields; beside them the store keeps the sealed
// body that travelled and the pseudonym it travelled under.
void save_own_private_envelope(SqliteStore& store, const ChatMessage& message, const ChatMessage& sealed) {
  // The seal is passed empty, as the gate's row carries none, and the pseudonym is always given. A
  // failed write is logged and does not hold back the send.
  auto changed = update_message_seal(store, message.group_id, message.id, sealed.enc_body, {}, sealed.sender_peer_id);
  if (!changed) {
    spdlog::warn("[SOBRE] no se pudo guardar el sobre propio del mensaje {} en {}: {}", message_chars(message.id),
                 first_chars(message.group_id), changed.error().message);
  }
}

}  // namespace

// The returned views point to string literals, so a SealError can hold one after the message is
// gone. The album type is tested first and wins over any cid the row also names.
std::string_view message_kind_noun(const ChatMessage& message) {
  if (message.media_type == kAlbumType) return "el álbum";
  if (!message.media_cid.empty() || !message.thumb_cid.empty() || !message.hls_init_cid.empty() ||
      !message.hls_manifest.empty() || !message.hls_segment_cids.empty()) {
    return "la media";
  }
  return "el mensaje";
}

SealError cannot_seal(const ChatMessage& message) {
  const std::string_view kind = message_kind_noun(message);
  spdlog::warn("[KEY-GUARD] {} sin forma de sellar (clave ilegible, sin poder acuñar o sellado fallido): {} no sale",
               first_chars(message.group_id), kind);
  return {SealRefusal::CannotSeal, kind, {}};
}

Result<GroupKeyBytes> mint_group_key(SqliteStore& store, std::string_view group_id, const OutgoingSealHooks& hooks) {
  // Tested here and not just in the send path, since this function can be called directly; nothing
  // has been generated or stored yet.
  if (is_private_chat_group(store, group_id, hooks)) return fail("Un chat privado no acuña claves de grupo");
  GroupKeyBytes key{};
  randombytes_buf(key.data(), key.size());
  std::string key_hex = group_key_text(key);
  // The insert settles the race. If sends A and B both find no key and A inserts first, B gets
  // false, wipes its own key and returns the one A stored, so both seal under the same key.
  auto inserted = insert_group_key_if_absent(store, group_id, key_hex, 1);
  // Wiped before the result is examined, so the key's text is cleared when the insert fails as
  // well.
  sodium_memzero(key_hex.data(), key_hex.size());
  if (!inserted) return tl::unexpected(inserted.error());
  if (*inserted) return key;
  sodium_memzero(key.data(), key.size());
  auto stored = get_group_key(store, group_id);
  if (!stored) return tl::unexpected(stored.error());
  auto winner = *stored ? parse_group_key((*stored)->key_hex) : std::nullopt;
  if (!winner) return fail("La clave guardada del grupo no se puede leer");
  return *winner;
}

SealedForGroup seal_message_for_group(SqliteStore& store, const p2p::Keypair& identity, const ChatMessage& message,
                                      const OutgoingSealHooks& hooks) {
  // The gate comes first so that a private chat's row never causes a group key to be looked up or
  // minted. A host verdict is handed on and replaces the store's answer.
  auto gate = check_private_chat_send(store, message, identity, seal_host_verdict(hooks, message.group_id));
  if (!gate) return tl::unexpected(SealError{SealRefusal::PrivateChatGate, message_kind_noun(message), gate.error()});
  if (*gate) {
    save_own_private_envelope(store, message, **gate);
    return std::move(**gate);
  }
  auto key = group_key_for_send(store, identity, message, hooks);
  if (!key) return tl::unexpected(key.error());
  auto sealed = seal_group_row(message, *key, identity, false);
  if (!sealed) {
    sodium_memzero(key->data(), key->size());
    return tl::unexpected(cannot_seal(message));
  }
  // The key is wiped only after this call, which still needs it to check the stored row.
  save_own_envelope(store, message, *sealed, *key);
  sodium_memzero(key->data(), key->size());
  return std::move(*sealed);
}

SealedForGroup save_own_message_guarded(SqliteStore& store, const p2p::Keypair& identity, const ChatMessage& message,
                                        const std::optional<ChatMessage>& previous, const OutgoingSealHooks& hooks) {
  if (auto saved = insert_message(store, message); !saved) {
    return tl::unexpected(SealError{SealRefusal::StoreFailed, message_kind_noun(message), saved.error().message});
  }
  auto sealed = seal_message_for_group(store, identity, message, hooks);
  if (sealed) return sealed;
  // When the id was already stored, the caller must pass that earlier row as `previous`; without
  // it the undo deletes the row under this id.
  auto undone = previous ? insert_message(store, *previous) : delete_message(store, message.group_id, message.id);
  // A failed undo is only logged, and the caller still receives the original refusal.
  if (!undone) {
    spdlog::warn("[KEY-GUARD] no se pudo deshacer el guardado local de {} en {}: {}", message_chars(message.id),
                 first_chars(message.group_id), undone.error().message);
  }
  return sealed;
}

}  // namespace corvetail::core
