/*
 * Decides whether an own row of a private chat may leave and builds the sealed row that goes in
 * its place. check_private_chat_send works in a fixed order: settle whether the chat is private,
 * load it with its key, look for a refusal, then seal; the first step that fails ends in a
 * sentence for the user. The refusal test and the sealing can also be called by themselves, so a
 * caller with many rows can derive the pseudonym once and reuse it. The sealing does not test for
 * a block or for unsealed media, so such a caller must ask own_private_row_refusal too.
 */
#include "core/messaging/private_send_gate.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/crypto/body_encryption.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/crypto/private_message_seal.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {

namespace {

constexpr std::string_view kPrivateAlbumType = "application/x-corvetail-album";
constexpr std::string_view kCannotCheck = "No se pudo comprobar el chat privado. No se ha enviado nada.";
constexpr std::string_view kNotReady =
    "Este chat privado no está preparado para enviar en este dispositivo. No se ha enviado nada.";
constexpr std::string_view kBlocked = "Has bloqueado este chat: no se puede enviar nada.";
constexpr std::string_view kUnsealedMedia =
    "Este archivo no se puede enviar a un chat privado porque no viaja cifrado. No se ha enviado nada.";
constexpr std::string_view kCannotPrepare = "No se pudo preparar el mensaje para el chat privado. No se ha enviado nada.";

// Empty strings in the segment list do not count: a list holding only empty cids names no media.
bool names_media(const ChatMessage& row) {
  return !row.media_cid.empty() || !row.thumb_cid.empty() || !row.hls_init_cid.empty() ||
         std::ranges::any_of(row.hls_segment_cids, [](const std::string& cid) { return !cid.empty(); });
}

// Every piece the row names travels sealed and its key travels inside the sealed body.
bool media_travels_sealed(const ChatMessage& row) {
  if (!names_media(row)) return true;
  // Keys alone are not enough: a row that names media with media_enc at 0 is refused even when
  // each key is present.
  if (row.media_enc == 0) return false;
  if (!row.media_cid.empty() && row.media_key.empty()) return false;
  if (!row.thumb_cid.empty() && row.thumb_key.empty()) return false;
  if (!row.hls_init_cid.empty() && row.hls_init_key.empty()) return false;
  // Keys pair with segments by index and the key list may be shorter: with cids {a, b} and keys
  // {k}, index 1 has no key and the row is refused. An empty cid needs no key.
  for (std::size_t i = 0; i < row.hls_segment_cids.size(); ++i) {
    if (row.hls_segment_cids[i].empty()) continue;
    if (i >= row.hls_segment_keys.size() || row.hls_segment_keys[i].empty()) return false;
  }
  return true;
}

// An entry without a non-empty string cid names no file, so it passes without a key.
bool album_entry_keyed(const nlohmann::json& entry) {
  const auto cid = entry.find("cid");
  if (cid == entry.end() || !cid->is_string() || cid->get_ref<const std::string&>().empty()) return true;
  const auto key = entry.find("key");
  return key != entry.end() && key->is_string() && !key->get_ref<const std::string&>().empty();
}

// An album names its files in its text: each file it names must carry its key.
bool album_travels_sealed(const ChatMessage& row) {
  if (row.media_type != kPrivateAlbumType) return true;
  // Parsing runs with exceptions off: malformed text gives a discarded value, which is not an
  // object, so the album is refused instead of throwing.
  const auto album = nlohmann::json::parse(row.text, nullptr, false);
  if (!album.is_object()) return false;
  const auto files = album.find("files");
  if (files == album.end() || !files->is_array()) return false;
  for (const auto& entry : *files) {
    if (entry.is_object() && !album_entry_keyed(entry)) return false;
  }
  // The manifest is optional; when it is an object, it meets the same cid and key rule as a file.
  const auto manifest = album.find("manifest");
  return manifest == album.end() || !manifest->is_object() || album_entry_keyed(*manifest);
}

}  // namespace

tl::expected<std::optional<ChatMessage>, std::string> check_private_chat_send(SqliteStore& store,
                                                                               const ChatMessage& row,
                                                                               const p2p::Keypair& identity,
                                                                               std::optional<bool> known) {
  // An answer in `known` spares the store read. A store error must not pass for "not private",
  // because the caller would then send the row as a group row.
  auto private_chat = known ? Result<bool>(*known) : is_direct_chat(store, row.group_id);
  if (!private_chat) {
    spdlog::warn("[PCHAT] no se pudo comprobar si {} es un chat directo: {}", first_chars(row.group_id),
                 private_chat.error().message);
    return tl::unexpected(std::string(kCannotCheck));
  }
  if (!*private_chat) return std::nullopt;
  auto chat = load_chat_with_key(store, row.group_id);
  if (!chat) return tl::unexpected(std::string(kNotReady));
  if (auto refusal = own_private_row_refusal(row, *chat)) return tl::unexpected(std::string(*refusal));
  auto sealed = seal_private_chat_row(row, *chat, identity);
  if (!sealed) return tl::unexpected(std::string(kCannotPrepare));
  return sealed;
}

std::optional<std::string_view> own_private_row_refusal(const ChatMessage& row, const ChatWithKey& chat) {
  // Tested first, so a blocked chat reports the block even when the row's media is unsealed as
  // well.
  if (chat.chat.state == kDirectChatBlocked) return kBlocked;
  if (!media_travels_sealed(row) || !album_travels_sealed(row)) return kUnsealedMedia;
  return std::nullopt;
}

std::optional<ChatPseudonym> own_chat_pseudonym(const ChatWithKey& chat, const p2p::Keypair& identity) {
  if (chat.chat.my_pseudo.empty()) return std::nullopt;
  auto pseudonym = derive_chat_pseudonym_key(pchat_identity_secret(identity), chat.chat.chat_id);
  // The derived key must match the pseudonym stored for the chat; with another identity it would
  // differ, and rows would be signed by a key that is not the one they name.
  if (!pseudonym || !std::ranges::equal(pseudonym->peer_id.to_bytes(), chat.chat.my_pseudo)) {
    spdlog::warn("[PCHAT] sin la clave de mi seudónimo en el chat {}: no se sella nada", first_chars(chat.chat.chat_id));
    return std::nullopt;
  }
  return pseudonym;
}

std::optional<ChatMessage> seal_private_chat_row(const ChatMessage& row, const ChatWithKey& chat,
                                                 const p2p::Keypair& identity) {
  // Checked before the derivation, so a row that cannot be sealed does not cost one. The overload
  // below repeats the test because it can be called directly.
  if (row.group_id != chat.chat.chat_id || row.id.empty() || chat.chat.my_pseudo.empty()) return std::nullopt;
  auto pseudonym = own_chat_pseudonym(chat, identity);
  if (!pseudonym) return std::nullopt;
  return seal_private_chat_row(row, chat, *pseudonym);
}

std::optional<ChatMessage> seal_private_chat_row(const ChatMessage& row, const ChatWithKey& chat,
                                                 const ChatPseudonym& pseudonym) {
  if (row.group_id != chat.chat.chat_id || row.id.empty() || chat.chat.my_pseudo.empty()) return std::nullopt;
  // The body is built from the untouched row, before the copy loses its content fields. The media,
  // thumbnail and segment cids stay readable in `outer`; their keys do not.
  Bytes body = build_encrypted_body(row);
  ChatMessage outer = row;
  outer.text.clear();
  outer.sender_name.clear();
  outer.thumb_data.clear();
  outer.hls_manifest.clear();
  outer.media_filename.clear();
  outer.media_key.clear();
  outer.hls_init_key.clear();
  outer.hls_segment_keys.clear();
  outer.thumb_key.clear();
  outer.wire_sender.clear();
  outer.seal.clear();
  outer.sender_peer_id = chat.chat.my_pseudo;
  // The digest is computed once the content is cleared and the sender replaced, so it is derived
  // from the header that travels. Changing a header field after this call would put the row at
  // odds with its seal.
  auto sealed = seal_private_message(chat.key, chat.key_version, chat.chat.chat_id, outer.id,
                                     private_message_header_digest(outer), body, pseudonym.keypair);
  // Wiped before the result is looked at, so the plain body is cleared on failure too.
  sodium_memzero(body.data(), body.size());
  if (!sealed) return std::nullopt;
  outer.enc_body = std::move(*sealed);
  return outer;
}

}  // namespace corvetail::core
