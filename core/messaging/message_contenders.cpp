/*
 * Decides which waiting copies of a message id enter the message store. The copies are opened with
 * the group key, sorted so that signed ones come first, and offered to the insert one at a time. A
 * store error while inserting or while checking the stored row keeps the waiting copies for
 * another pass. Replacing a stored row runs the same settlement, but only after a signed copy is
 * found and the old row is removed.
 */
#include "core/messaging/message_contenders.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/crypto/group_key_text.hpp"
#include "core/crypto/group_row_seal.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_contenders.hpp"
#include "core/store/messages_delete.hpp"
#include "core/store/messages_forms.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {

namespace {

// A waiting copy in two forms: `opened` has the decrypted message and its seal status, `row` the
// copy as listed, whose timestamp and sender later checks read.
struct OpenedContender {
  OpenedMessage opened;
  ChatMessage row;
};

bool is_signed(const SealStatus& status) { return status.is(SealStatus::Kind::Signed); }

std::vector<OpenedContender> openable_contenders(SqliteStore& store, std::string_view group_id, std::string_view id,
                                                 const GroupKeyBytes& key) {
  auto listed = list_message_contenders(store, group_id, id);
  std::vector<OpenedContender> out;
  if (!listed) return out;
  for (ChatMessage& row : *listed) {
    const SealCheck seal = verify_message_seal(row);
    // A copy with no seal is still opened, since the status found there decides its fate later;
    // any other result drops it.
    if (seal != SealCheck::Valid && seal != SealCheck::Absent) continue;
    auto opened = open_sealed_message(row, key);
    if (!opened) continue;
    out.push_back(OpenedContender{std::move(*opened), std::move(row)});
  }
  return out;
}

// Unsigned contenders stand in only where nothing better can be known.
bool admits_unsigned(SqliteStore& store, const OpenedContender& contender, const GroupKeyBytes& key,
                     std::optional<std::int64_t> now, bool& failed) {
  // From the cutoff on, an unsigned copy is refused whatever the store holds.
  if (contender.row.timestamp >= kUnsignedCutoff) return false;
  const StoredMessageCheck stored = open_stored_message(store, contender.row, key);
  switch (stored.verdict) {
    case StoredVerdict::None: return true;
    case StoredVerdict::Signed: return false;
    case StoredVerdict::StoreError: failed = true; return false;
    case StoredVerdict::Unconfirmed:
      // Once the clock has reached the cutoff, an unconfirmed stored row yields only to a copy
      // bearing its own timestamp. Without a clock, or before the cutoff, the copy may be tried.
      return !now || *now < kUnsignedCutoff || stored.timestamp == contender.row.timestamp;
  }
  return false;
}

bool admit(SqliteStore& store, const ChatMessage& message, const MediaKeySaver& save_media_keys, bool& failed) {
  auto outcome = insert_message_atomic(store, message, InsertOrigin::OtherPeer);
  if (!outcome) {
    failed = true;
    return false;
  }
  // Any other outcome means this copy did not take the place; that is not a failure, so `failed`
  // stays as it was.
  if (*outcome != InsertOutcome::Inserted && *outcome != InsertOutcome::AlbumReplaced) return false;
  spdlog::info("[AUTOR] fila {} de {}: entra la copia que esperaba", message_chars(message.id),
               first_chars(message.group_id));
  // The saver gets the row read back from the store, not the copy offered. If that read fails the
  // saver is skipped, and the copy still counts as admitted.
  auto stored = get_message(store, message.group_id, message.id);
  if (stored && *stored && save_media_keys) save_media_keys(**stored);
  return true;
}

// The opened message may name the row's sender itself. Otherwise the listed copy must name that
// sender and the inner seal's writer must be the same peer; the listed name alone is not enough.
bool from_row_sender(const OpenedContender& contender, const ChatMessage& row) {
  if (contender.opened.message.sender_peer_id == row.sender_peer_id) return true;
  auto writer = writer_id_of_seal(contender.opened.message.seal);
  return contender.row.sender_peer_id == row.sender_peer_id && writer && *writer == row.sender_peer_id;
}

}  // namespace

// The stored row is put back in envelope form before opening. One that fails to open, or opens
// without a Signed status, is Unconfirmed and keeps its timestamp for comparison; the 0 given with
// None and StoreError is only a filler.
StoredMessageCheck open_stored_message(SqliteStore& store, const ChatMessage& row, const GroupKeyBytes& key) {
  auto stored = get_message(store, row.group_id, row.id);
  if (!stored) return {StoredVerdict::StoreError, 0};
  if (!*stored) return {StoredVerdict::None, 0};
  const std::int64_t timestamp = (*stored)->timestamp;
  auto opened = open_sealed_message(to_envelope_form(**stored), key);
  const bool confirmed = opened && is_signed(opened->status);
  return {confirmed ? StoredVerdict::Signed : StoredVerdict::Unconfirmed, timestamp};
}

// Stricter than the test for waiting copies: an absent outer seal fails here, and the opened
// message must still hold a seal of its own.
bool own_row_serves_signed(const ChatMessage& stored, const GroupKeyBytes& key) {
  const ChatMessage wire = to_envelope_form(stored);
  if (verify_message_seal(wire) != SealCheck::Valid) return false;
  auto opened = open_sealed_message(wire, key);
  return opened && is_signed(opened->status) && !opened->message.seal.empty();
}

std::size_t settle_message_contenders(SqliteStore& store, std::string_view group_id, std::string_view id,
                                      const GroupKeyBytes& key, const MediaKeySaver& save_media_keys,
                                      std::optional<std::int64_t> now) {
  std::vector<OpenedContender> contenders = openable_contenders(store, group_id, id, key);
  // Signed copies go first, then older before newer, with ties left in listed order. Signed at 50,
  // unsigned at 10 and signed at 20 are tried as 20, 50, 10.
  std::ranges::stable_sort(contenders, [](const OpenedContender& a, const OpenedContender& b) {
    const bool a_signed = is_signed(a.opened.status);
    const bool b_signed = is_signed(b.opened.status);
    if (a_signed != b_signed) return a_signed;
    return a.row.timestamp < b.row.timestamp;
  });
  std::size_t admitted = 0;
  bool failed = false;
  for (const OpenedContender& contender : contenders) {
    const SealStatus& status = contender.opened.status;
    if (status.is(SealStatus::Kind::UnknownSuite) || status.is(SealStatus::Kind::Forged)) continue;
    // The store is read anew for each unsigned copy, so a row admitted earlier in this loop is
    // weighed too.
    if (status.is(SealStatus::Kind::Unsigned) && !admits_unsigned(store, contender, key, now, failed)) continue;
    if (admit(store, contender.opened.message, save_media_keys, failed)) ++admitted;
  }
  if (!failed) (void)delete_message_contenders(store, group_id, id);
  return admitted;
}

std::size_t replace_with_signed_contender(SqliteStore& store, const ChatMessage& row, const GroupKeyBytes& key,
                                          ContenderSender which, const MediaKeySaver& save_media_keys,
                                          std::optional<std::int64_t> now) {
  auto stored_key = get_group_key(store, row.group_id);
  if (!stored_key || !*stored_key) return 0;
  auto group_key = parse_group_key((*stored_key)->key_hex);
  // The caller's key must be the one the store holds for the group, checked before anything is
  // deleted.
  if (!group_key || *group_key != key) return 0;
  const std::vector<OpenedContender> contenders = openable_contenders(store, row.group_id, row.id, key);
  // A signed copy must be waiting before the stored row goes, or the id could be left without a
  // message.
  const auto confirming = std::ranges::find_if(contenders, [&](const OpenedContender& c) {
    return is_signed(c.opened.status) && (which == ContenderSender::Any || from_row_sender(c, row));
  });
  if (confirming == contenders.end()) return 0;
  // Passing the sealed body the caller read makes the delete conditional: if the row has changed
  // since, it stays and the result is 0.
  auto removed = delete_sealed_message_if_unchanged(store, row.group_id, row.id, row.enc_body);
  if (!removed || !*removed) return 0;
  return settle_message_contenders(store, row.group_id, row.id, key, save_media_keys, now);
}

}  // namespace corvetail::core
