/*
 * Decides what a saved message does to the database and carries it out on one writer connection.
 * The group's deletion mark and the album time limit come first, then a small probe of the stored
 * row steers the rest. No row, or a local save, leads to the upsert; a received copy is sorted by
 * how its sender relates to the stored one, and then completes the row, replaces an older album or
 * is turned away, perhaps kept as a contender. The public wrappers add the lock, the transaction
 * and their own way of reporting the outcome.
 */
#include "core/store/messages_insert.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "core/store/display_order.hpp"
#include "core/store/group_deletions.hpp"
#include "core/store/known_absent.hpp"
#include "core/store/message_conditions.hpp"
#include "core/store/messages_contenders.hpp"
#include "core/store/messages_forms.hpp"
#include "core/store/required_columns.hpp"
#include "core/store/row_readers.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::core {
namespace {

// ---- what is already stored -------------------------------------------------------------------

// The header of the stored row, two computed flags, the seal and the wire sender: never the
// plaintext or thumbnail bytes, so deciding costs one small primary-key lookup.
struct StoredProbe {
  Bytes sender_peer_id;
  std::string media_type;
  std::int64_t timestamp = 0;
  std::string media_cid;
  // Subtracted from the new size when the row is overwritten, so the group's total changes by the
  // difference only.
  std::int64_t media_size = 0;
  bool has_plaintext = false;
  bool has_enc_body = false;
  Bytes seal;
  Bytes wire_sender;

  // The stored-row counterpart of `is_sealed_unopened`; while it holds, copies that do not fit the
  // row may be kept as contenders.
  bool is_unopened_envelope() const { return has_enc_body && !has_plaintext; }
};

// The indexes follow the column order of `kProbe`; a column added there must be added here at the
// same place.
Result<StoredProbe> read_probe_row(const Statement& row) {
  StoredProbe probe;
  return RequiredColumns(row)
      .blob(0, probe.sender_peer_id)
      .text(1, probe.media_type)
      .integer(2, probe.timestamp)
      .text(3, probe.media_cid)
      .integer(4, probe.media_size)
      .flag(5, probe.has_plaintext)
      .flag(6, probe.has_enc_body)
      .blob(7, probe.seal)
      .blob(8, probe.wire_sender)
      .finish(std::move(probe));
}

// An error is the outer result; a missing row is a successful, empty optional, which the caller
// reads as a new message.
Result<std::optional<StoredProbe>> probe_stored_row(Connection& writer, const ChatMessage& message) {
  static const std::string kProbe =
      "SELECT sender_peer_id, media_type, timestamp, media_cid, media_size, " + opened_row_condition("") +
      ", length(enc_body) > 0, seal, wire_sender FROM messages WHERE id = ?1 AND group_id = ?2";
  return query_optional(writer, kProbe, read_probe_row, message.id, message.group_id);
}

// ---- who sent what -----------------------------------------------------------------------------

// A first-version seal: 103 bytes, first byte 1, then 38 bytes naming its author.
constexpr std::size_t kSealV1Size = 103;
constexpr std::size_t kSealAuthorSize = 38;

// The size is tested first, so an empty seal is never indexed.
bool is_seal_v1(const Bytes& seal) { return seal.size() == kSealV1Size && seal[0] == 1; }

// Compares bytes 1 to 38 only, so two seals by one author match even when the rest differs. If
// either seal is empty or of another form the answer is false, so two empty seals do not count as
// the same author.
bool same_seal_author(const Bytes& a, const Bytes& b) {
  return is_seal_v1(a) && is_seal_v1(b) &&
         std::equal(a.begin() + 1, a.begin() + 1 + kSealAuthorSize, b.begin() + 1);
}

// A row without a seal accepts any message here. Once the row has one, the message must bring a
// first-version seal naming the same author.
bool seal_author_matches(const Bytes& stored_seal, const ChatMessage& message) {
  return stored_seal.empty() || same_seal_author(stored_seal, message.seal);
}

// SameAuthor may complete or replace the row, WireLinked may only complete it by way of a matching
// envelope, and Other never changes it.
enum class SenderRelation { SameAuthor, WireLinked, Other };

// Two messages are linked when one side's wire sender is the other side's sender and that other
// side has no wire sender. With a row of sender P and wire sender W, an arriving plain W is
// linked. With a row of plain W, an arriving P with wire sender W is linked too. If both sides
// carry a wire sender, only an equal sender or seal author can relate them.
SenderRelation sender_relation(const StoredProbe& stored, const ChatMessage& message) {
  if (stored.sender_peer_id == message.sender_peer_id || same_seal_author(stored.seal, message.seal)) {
    return SenderRelation::SameAuthor;
  }
  if (!stored.wire_sender.empty()) {
    return message.wire_sender.empty() && stored.wire_sender == message.sender_peer_id ? SenderRelation::WireLinked
                                                                                       : SenderRelation::Other;
  }
  return !message.wire_sender.empty() && message.wire_sender == stored.sender_peer_id ? SenderRelation::WireLinked
                                                                                       : SenderRelation::Other;
}

bool both_albums(const StoredProbe& stored, const ChatMessage& message) {
  return stored.media_type == kAlbumMediaType && message.media_type == kAlbumMediaType;
}

// ---- writes ------------------------------------------------------------------------------------

// On conflict every column follows a rule: a delivery in envelope form never erases decrypted
// content, the encrypted body is never erased by a plaintext overwrite, the wire sender and the
// outer seal travel with their envelope, and a thumbnail received live survives a history page
// that leaves it out (except that an envelope's header rules whole). A new row comes after every
// row of its group and second stored before it (`arrival_seq`) and keeps the writer's order its
// id carries (`writer_order`, display_order.hpp); an update keeps both, save that a row moved to
// another second takes the writer's order its id carries there.
constexpr std::string_view kUpsertMessage =
    "INSERT INTO messages (id, group_id, sender_peer_id, sender_name, timestamp, text, reply_to_id, media_cid, "
    "media_type, media_filename, media_size, media_width, media_height, thumb_cid, thumb_data, hls_manifest, "
    "hls_init_cid, hls_segment_cids, reshare_of_msg_id, media_enc, media_key, hls_init_key, hls_segment_keys, "
    "enc_body, thumb_key, seal, wire_sender, writer_order, arrival_seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, "
    "(SELECT COALESCE(MAX(arrival_seq), 0) + 1 FROM messages WHERE group_id = ?2 AND timestamp = ?5)) "
    "ON CONFLICT(group_id, id) DO UPDATE SET "
    "sender_peer_id = excluded.sender_peer_id, "
    "wire_sender = CASE WHEN length(excluded.enc_body) > 0 THEN excluded.wire_sender ELSE messages.wire_sender END, "
    "sender_name = CASE WHEN length(excluded.sender_name) > 0 THEN excluded.sender_name ELSE messages.sender_name END, "
    "timestamp = excluded.timestamp, "
    "writer_order = CASE WHEN excluded.timestamp = messages.timestamp THEN messages.writer_order "
    "ELSE excluded.writer_order END, "
    "text = CASE WHEN length(excluded.text) > 0 THEN excluded.text ELSE messages.text END, "
    "reply_to_id = excluded.reply_to_id, "
    "media_cid = excluded.media_cid, "
    "media_type = excluded.media_type, "
    "media_filename = CASE WHEN length(excluded.media_filename) > 0 THEN excluded.media_filename "
    "ELSE messages.media_filename END, "
    "media_size = excluded.media_size, "
    "media_width = excluded.media_width, "
    "media_height = excluded.media_height, "
    "thumb_cid = CASE WHEN length(excluded.thumb_cid) > 0 OR length(excluded.enc_body) > 0 THEN excluded.thumb_cid "
    "ELSE messages.thumb_cid END, "
    "thumb_data = CASE WHEN length(excluded.thumb_data) > 0 THEN excluded.thumb_data ELSE messages.thumb_data END, "
    "hls_manifest = CASE WHEN length(excluded.hls_manifest) > 0 THEN excluded.hls_manifest "
    "ELSE messages.hls_manifest END, "
    "hls_init_cid = excluded.hls_init_cid, "
    "hls_segment_cids = excluded.hls_segment_cids, "
    "reshare_of_msg_id = excluded.reshare_of_msg_id, "
    "media_enc = CASE WHEN excluded.media_enc > 0 OR length(excluded.enc_body) > 0 THEN excluded.media_enc "
    "ELSE messages.media_enc END, "
    "media_key = CASE WHEN length(excluded.media_key) > 0 THEN excluded.media_key "
    "WHEN length(excluded.enc_body) > 0 THEN '' ELSE messages.media_key END, "
    "hls_init_key = CASE WHEN length(excluded.hls_init_key) > 0 THEN excluded.hls_init_key "
    "WHEN length(excluded.enc_body) > 0 THEN '' ELSE messages.hls_init_key END, "
    "hls_segment_keys = CASE WHEN length(excluded.hls_segment_keys) > 0 THEN excluded.hls_segment_keys "
    "WHEN length(excluded.enc_body) > 0 THEN '' ELSE messages.hls_segment_keys END, "
    "enc_body = CASE WHEN length(excluded.enc_body) > 0 THEN excluded.enc_body ELSE messages.enc_body END, "
    "seal = CASE WHEN length(excluded.enc_body) > 0 THEN excluded.seal ELSE messages.seal END, "
    "thumb_key = CASE WHEN length(excluded.thumb_key) > 0 THEN excluded.thumb_key ELSE messages.thumb_key END";

// The count and size passed in are changes, not totals. A group without a row stores them as they
// are; otherwise they are added to the stored figures, which stop at 0.
constexpr std::string_view kAddToGroupStats =
    "INSERT INTO group_stats (group_id, message_count, total_size) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(group_id) DO UPDATE SET message_count = MAX(0, message_count + excluded.message_count), "
    "total_size = MAX(0, total_size + excluded.total_size)";

// A local save carries the newest description of its video.
constexpr std::string_view kHlsNewerWins =
    "INSERT INTO media_hls (media_cid, hls_manifest, hls_init_cid, hls_segment_cids, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(media_cid) DO UPDATE SET "
    "hls_manifest = CASE WHEN length(excluded.hls_manifest) > 0 THEN excluded.hls_manifest "
    "ELSE media_hls.hls_manifest END, "
    "hls_init_cid = CASE WHEN length(excluded.hls_init_cid) > 0 THEN excluded.hls_init_cid "
    "ELSE media_hls.hls_init_cid END, "
    "hls_segment_cids = CASE WHEN length(excluded.hls_segment_cids) > 0 THEN excluded.hls_segment_cids "
    "ELSE media_hls.hls_segment_cids END, "
    "updated_at = excluded.updated_at";

// A received copy only fills what is missing.
constexpr std::string_view kHlsFillEmpty =
    "INSERT INTO media_hls (media_cid, hls_manifest, hls_init_cid, hls_segment_cids, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(media_cid) DO UPDATE SET "
    "hls_manifest = CASE WHEN length(media_hls.hls_manifest) = 0 THEN excluded.hls_manifest "
    "ELSE media_hls.hls_manifest END, "
    "hls_init_cid = CASE WHEN length(media_hls.hls_init_cid) = 0 THEN excluded.hls_init_cid "
    "ELSE media_hls.hls_init_cid END, "
    "hls_segment_cids = CASE WHEN length(media_hls.hls_segment_cids) = 0 THEN excluded.hls_segment_cids "
    "ELSE media_hls.hls_segment_cids END";

// Reads the stored message row instead of the arriving message, because after a gap fill the row
// may combine values from both. A row without a media id or manifest selects nothing. Existing
// `media_hls` values win, and `updated_at` is set only when the entry is new.
constexpr std::string_view kHlsFromStoredRow =
    "INSERT INTO media_hls (media_cid, hls_manifest, hls_init_cid, hls_segment_cids, updated_at) "
    "SELECT media_cid, hls_manifest, hls_init_cid, hls_segment_cids, timestamp FROM messages "
    "WHERE group_id = ?1 AND id = ?2 AND length(media_cid) > 0 AND length(hls_manifest) > 0 "
    "ON CONFLICT(media_cid) DO UPDATE SET "
    "hls_manifest = CASE WHEN length(media_hls.hls_manifest) = 0 THEN excluded.hls_manifest "
    "ELSE media_hls.hls_manifest END, "
    "hls_init_cid = CASE WHEN length(media_hls.hls_init_cid) = 0 THEN excluded.hls_init_cid "
    "ELSE media_hls.hls_init_cid END, "
    "hls_segment_cids = CASE WHEN length(media_hls.hls_segment_cids) = 0 THEN excluded.hls_segment_cids "
    "ELSE media_hls.hls_segment_cids END";

// Gaps are filled only when neither side is an envelope, or when both carry the same envelope and
// the same header.
constexpr std::string_view kFillGaps =
    "UPDATE messages SET "
    "text = CASE WHEN length(text) = 0 THEN ?3 ELSE text END, "
    "sender_name = CASE WHEN length(sender_name) = 0 THEN ?4 ELSE sender_name END, "
    "thumb_data = CASE WHEN length(thumb_data) = 0 THEN ?5 ELSE thumb_data END, "
    "hls_manifest = CASE WHEN length(hls_manifest) = 0 THEN ?6 ELSE hls_manifest END, "
    "media_filename = CASE WHEN length(media_filename) = 0 THEN ?7 ELSE media_filename END, "
    "media_key = CASE WHEN length(media_key) = 0 THEN ?8 ELSE media_key END, "
    "hls_init_key = CASE WHEN length(hls_init_key) = 0 THEN ?9 ELSE hls_init_key END, "
    "hls_segment_keys = CASE WHEN length(hls_segment_keys) = 0 THEN ?10 ELSE hls_segment_keys END, "
    "thumb_key = CASE WHEN length(thumb_key) = 0 THEN ?11 ELSE thumb_key END, "
    "sender_peer_id = CASE WHEN ?25 THEN ?26 ELSE sender_peer_id END, "
    "wire_sender = CASE WHEN ?25 THEN ?27 ELSE wire_sender END "
    "WHERE group_id = ?1 AND id = ?2 AND ((length(enc_body) = 0 AND length(?12) = 0) OR "
    "(length(?12) > 0 AND enc_body = ?12 AND timestamp = ?13 AND reply_to_id = ?14 AND media_cid = ?15 AND "
    "media_type = ?16 AND media_size = ?17 AND media_width = ?18 AND media_height = ?19 AND thumb_cid = ?20 AND "
    "hls_init_cid = ?21 AND hls_segment_cids = ?22 AND reshare_of_msg_id = ?23 AND media_enc = ?24))";

// The comparison includes both sender columns, which `kFillGaps` does not compare, so a gap fill
// that adopts a sender pair has to run first. A row that already has a seal is not matched and
// keeps it.
constexpr std::string_view kAttachSeal =
    "UPDATE messages SET seal = ?3 WHERE group_id = ?1 AND id = ?2 AND length(seal) = 0 AND enc_body = ?4 AND "
    "sender_peer_id = ?5 AND timestamp = ?6 AND reply_to_id = ?7 AND media_cid = ?8 AND media_type = ?9 AND "
    "media_size = ?10 AND media_width = ?11 AND media_height = ?12 AND thumb_cid = ?13 AND hls_init_cid = ?14 AND "
    "hls_segment_cids = ?15 AND reshare_of_msg_id = ?16 AND media_enc = ?17 AND wire_sender = ?18";

// The SELECT yields one row or none, so a file marked deleted in `acct_state` is not brought back
// by saving a message that names it. OR IGNORE leaves an existing vault entry as it is. The
// message time serves as both `added_at` and `media_ts`.
constexpr std::string_view kAddOwnMediaToVault =
    "INSERT OR IGNORE INTO shared_files (cid, filename, mime_type, size, added_at, album_id, origin_group_id, "
    "is_own_media, media_ts) SELECT ?1, ?2, ?3, ?4, ?5, '', ?6, 1, ?5 "
    "WHERE NOT EXISTS (SELECT 1 FROM acct_state WHERE key = 'vault/file/' || ?1 AND deleted = 1)";


// The arguments bind to ?1 through ?28 by position; `arrival_seq` has no parameter, since the
// statement computes it. The seal is passed apart from the message because `upsert` may replace it
// with an empty one.
Result<std::int64_t> write_message_row(Connection& writer, const ChatMessage& m, const Bytes& seal) {
  return execute_sql(writer, kUpsertMessage, m.id, m.group_id, m.sender_peer_id, m.sender_name,
                     static_cast<std::int64_t>(m.timestamp), m.text, m.reply_to_id, m.media_cid, m.media_type,
                     m.media_filename, m.media_size, static_cast<std::int64_t>(m.media_width),
                     static_cast<std::int64_t>(m.media_height), m.thumb_cid, m.thumb_data, m.hls_manifest,
                     m.hls_init_cid, join_stored_list(m.hls_segment_cids), m.reshare_of_msg_id,
                     static_cast<std::int64_t>(m.media_enc), m.media_key, m.hls_init_key,
                     join_stored_list(m.hls_segment_keys), m.enc_body, m.thumb_key, seal, m.wire_sender,
                     writer_order(m.id, m.timestamp));
}

Result<void> add_to_group_stats(Connection& writer, const ChatMessage& m, const std::optional<StoredProbe>& stored) {
  const std::int64_t new_rows = stored ? 0 : 1;
  // A new row adds its full size. Replacing a 120-byte file with an 80-byte one gives -40 and
  // leaves the message count alone.
  const std::int64_t size_delta = m.media_size - (stored ? stored->media_size : 0);
  auto done = execute_sql(writer, kAddToGroupStats, m.group_id, new_rows, size_delta);
  if (!done) return tl::unexpected(done.error());
  return {};
}

// Without a manifest or a media id nothing is recorded. The origin picks the conflict rule: a
// local save overwrites with its non-empty values, a received copy touches only empty ones.
Result<void> record_hls(Connection& writer, const ChatMessage& m, InsertOrigin origin) {
  if (m.hls_manifest.empty() || m.media_cid.empty()) return {};
  auto done = execute_sql(writer, origin == InsertOrigin::Local ? kHlsNewerWins : kHlsFillEmpty, m.media_cid,
                          m.hls_manifest, m.hls_init_cid, join_stored_list(m.hls_segment_cids),
                          static_cast<std::int64_t>(m.timestamp));
  if (!done) return tl::unexpected(done.error());
  return {};
}

// The match is on the lower-case prefix including the slash: "image/png" passes, "image" and
// "Image/png" do not.
bool is_vault_media_type(std::string_view type) {
  return type.size() > 5 && (type.starts_with("image/") || type.starts_with("video/") || type.starts_with("audio/"));
}

// The user's own photos, videos and audio enter the vault when saved, unless the account state
// marks that file deleted.
Result<void> add_own_media_to_vault(SqliteStore& store, Connection& writer, const ChatMessage& m) {
  const auto own = store.own_peer_id();
  // While the store has no own peer id, no sender can be recognised as the user, so nothing enters
  // the vault.
  if (!own || m.sender_peer_id != *own || m.media_cid.empty() || !is_vault_media_type(m.media_type)) return {};
  auto done = execute_sql(writer, kAddOwnMediaToVault, m.media_cid, m.media_filename, m.media_type,
                          m.media_size, static_cast<std::int64_t>(m.timestamp), m.group_id);
  if (!done) return tl::unexpected(done.error());
  return {};
}

// The seal goes only into a row that has none and whose envelope, senders and header are the
// message's own.
Result<bool> attach_message_seal(Connection& writer, const ChatMessage& m) {
  // The statement finds its row by comparing envelopes, so a message without one has nothing to
  // prove that the seal belongs there.
  if (m.seal.empty() || m.enc_body.empty()) return false;
  auto changed = execute_sql(writer, kAttachSeal, m.group_id, m.id, m.seal, m.enc_body, m.sender_peer_id,
                             static_cast<std::int64_t>(m.timestamp), m.reply_to_id, m.media_cid, m.media_type,
                             m.media_size, static_cast<std::int64_t>(m.media_width),
                             static_cast<std::int64_t>(m.media_height), m.thumb_cid, m.hls_init_cid,
                             join_stored_list(m.hls_segment_cids), m.reshare_of_msg_id,
                             static_cast<std::int64_t>(m.media_enc), m.wire_sender);
  if (!changed) return tl::unexpected(changed.error());
  return *changed > 0;
}

// Writes the row first, then the statistics, the HLS record and, for local saves, the vault.
// `stored` must be the probe taken before the write, as the size change is computed from it; an
// empty one means a new row. `outcome` is handed back unchanged, so the caller names the case. An
// error in a later step leaves the earlier ones for the transaction to undo.
Result<InsertOutcome> upsert(SqliteStore& store, Connection& writer, const ChatMessage& m,
                             const std::optional<StoredProbe>& stored, InsertOrigin origin, InsertOutcome outcome) {
  // A received envelope without a seal must not leave a seal on a row that never had one.
  const bool drop_seal =
      origin != InsertOrigin::Local && stored && stored->seal.empty() && is_sealed_unopened(m);
  // The conflict rule lets an envelope's seal replace the stored one, so the empty value must be
  // passed here to keep an unsealed row unsealed. A first insert has no stored row and keeps the
  // message's seal.
  if (auto written = write_message_row(writer, m, drop_seal ? Bytes{} : m.seal); !written) {
    return tl::unexpected(written.error());
  }
  if (auto counted = add_to_group_stats(writer, m, stored); !counted) return tl::unexpected(counted.error());
  if (auto hls = record_hls(writer, m, origin); !hls) return tl::unexpected(hls.error());
  // Received messages never reach the vault step, even when they name the user as sender.
  if (origin == InsertOrigin::Local) {
    if (auto vault = add_own_media_to_vault(store, writer, m); !vault) return tl::unexpected(vault.error());
  }
  return outcome;
}

// Returns whether the row matched, not whether a value differs: SQLite counts a matched row as
// changed even if all its gaps were already filled. False therefore means that the row is gone or
// that envelope or header disagree, and `complete` builds its decisions on that.
Result<bool> fill_gaps(Connection& writer, const ChatMessage& m, const StoredProbe& stored) {
  const bool adopt_sender =
      !m.wire_sender.empty() && stored.wire_sender.empty() && stored.sender_peer_id == m.wire_sender;
  // The arguments bind by position: ?3 to ?11 are the fill values, ?12 to ?24 the envelope and
  // header to compare, ?25 to ?27 the sender correction. `adopt_sender` is true only when the row
  // still holds the wire sender in `sender_peer_id`. A row of plain W then becomes sender P with
  // wire sender W, provided the WHERE clause matches.
  auto changed = execute_sql(
      writer, kFillGaps, m.group_id, m.id, m.text, m.sender_name, m.thumb_data, m.hls_manifest, m.media_filename,
      m.media_key, m.hls_init_key, join_stored_list(m.hls_segment_keys), m.thumb_key, m.enc_body,
      static_cast<std::int64_t>(m.timestamp), m.reply_to_id, m.media_cid, m.media_type, m.media_size,
      static_cast<std::int64_t>(m.media_width), static_cast<std::int64_t>(m.media_height), m.thumb_cid,
      m.hls_init_cid, join_stored_list(m.hls_segment_cids), m.reshare_of_msg_id,
      static_cast<std::int64_t>(m.media_enc), adopt_sender, m.sender_peer_id, m.wire_sender);
  if (!changed) return tl::unexpected(changed.error());
  return *changed > 0;
}

// Whether the copy was really kept does not show in the outcome; only a database error does. A
// message that is not sealed and unopened passes through without being stored.
Result<InsertOutcome> offer_contender_then(Connection& writer, const ChatMessage& m, InsertOutcome outcome) {
  if (auto added = add_message_contender(writer, m, store_now_seconds()); !added) return tl::unexpected(added.error());
  return outcome;
}

// The stored row keeps its header; at most its gaps are filled, its sender pair corrected or its
// seal attached. `group_stats` is not touched.
Result<InsertOutcome> complete(Connection& writer, const ChatMessage& m, const StoredProbe& stored,
                               SenderRelation relation) {
  // The gap fill comes first because the steps below depend on its result and on the sender pair
  // it may have corrected.
  auto changed = fill_gaps(writer, m, stored);
  if (!changed) return tl::unexpected(changed.error());
  // For a linked sender the matching envelope is the only proof that both copies are one message.
  // Without a match the id counts as taken by someone else.
  if (relation == SenderRelation::WireLinked && !*changed) {
    if (!stored.is_unopened_envelope()) return InsertOutcome::ForeignId;
    // The arriving copy may already be decrypted, and only unopened ones are accepted as
    // contenders, so its plaintext is stripped first.
    return offer_contender_then(writer, to_envelope_form(m), InsertOutcome::ForeignId);
  }
  if (*changed) {
    // Runs only after a match, since only then may the row have gained a manifest or a media key.
    if (auto hls = execute_sql(writer, kHlsFromStoredRow, m.group_id, m.id); !hls) {
      return tl::unexpected(hls.error());
    }
  }
  // An opened message may hand its seal to the row; a copy that is still sealed does not. This
  // follows the gap fill because the seal statement compares both sender columns, which agree only
  // once the pair has been adopted.
  if (!is_sealed_unopened(m)) {
    if (auto attached = attach_message_seal(writer, m); !attached) return tl::unexpected(attached.error());
  }
  // The same author but a different envelope or header, while the row is still unopened: neither
  // copy can be preferred yet, so the new one is kept beside it. The caller still sees Merged.
  if (!*changed && stored.is_unopened_envelope()) return offer_contender_then(writer, m, InsertOutcome::Merged);
  return InsertOutcome::Merged;
}

// An opened row is settled and the newcomer is dropped. An unopened one is not, so a sealed rival
// is kept until the row can be judged. The stored row stays unchanged either way.
Result<InsertOutcome> foreign_id(Connection& writer, const ChatMessage& m, const StoredProbe& stored) {
  if (!stored.is_unopened_envelope()) return InsertOutcome::ForeignId;
  return offer_contender_then(writer, m, InsertOutcome::ForeignId);
}

Result<InsertOutcome> same_author(SqliteStore& store, Connection& writer, const ChatMessage& m,
                                  const StoredProbe& stored, InsertOrigin origin) {
  // Only an album with a strictly later time can replace the row. Other messages, and albums of
  // equal or earlier time, at most complete it.
  if (!both_albums(stored, m) || m.timestamp <= stored.timestamp) {
    return complete(writer, m, stored, SenderRelation::SameAuthor);
  }
  // A newer album version never trades decrypted content for less.
  const bool would_lose_envelope = stored.has_enc_body && m.enc_body.empty();
  // True when the row has been opened and the newcomer shows no plaintext at all; replacing it
  // would put a new header over content decrypted from the older version.
  const bool would_lose_plaintext = !has_plaintext(m) && stored.has_plaintext;
  // An equal `sender_peer_id` is enough to get here, so an unopened album must also match the
  // author named in the stored seal, if there is one. A row sealed by A is not replaced by an
  // envelope sealed by B.
  const bool foreign_seal = is_sealed_unopened(m) && !seal_author_matches(stored.seal, m);
  // A refused replacement is not lost outright: completing can still fill gaps or keep the
  // newcomer as a contender.
  if (would_lose_envelope || would_lose_plaintext || foreign_seal) {
    return complete(writer, m, stored, SenderRelation::SameAuthor);
  }
  return upsert(store, writer, m, stored, origin, InsertOutcome::AlbumReplaced);
}

// Applies to received albums alone. A later album replaces an earlier one, so a time far ahead
// would keep out the versions that follow it.
bool album_from_future(const ChatMessage& m, InsertOrigin origin) {
  if (origin == InsertOrigin::Local || m.media_type != kAlbumMediaType) return false;
  // The limit is inclusive: a time exactly `kAlbumFutureLimitSeconds` ahead passes, one second
  // more does not. The sum is capped at the largest integer to avoid overflow.
  const auto now = store_now_seconds();
  const auto limit = now > std::numeric_limits<std::int64_t>::max() - kAlbumFutureLimitSeconds
                         ? std::numeric_limits<std::int64_t>::max()
                         : now + kAlbumFutureLimitSeconds;
  return static_cast<std::int64_t>(m.timestamp) > limit;
}

// ---- the history saver's pre-check ---------------------------------------------------------------

CheckedInsert::Code checked_code(InsertOutcome outcome, const AbsenceCheck& before, std::int64_t arriving) {
  using Code = CheckedInsert::Code;
  // Folds the outcomes into the codes of the checked insert; the three that wrote the message's
  // own header all count as stored.
  switch (outcome) {
    case InsertOutcome::Inserted:
    case InsertOutcome::Overwritten:
    case InsertOutcome::AlbumReplaced:
      return Code::Stored;
    case InsertOutcome::Merged:
      // A merge keeps the row's header. If the row had time 100 and the message 120, the row still
      // says 100, and the code tells the caller so. With equal times the merge counts as stored.
      return before.exists && before.timestamp != arriving ? Code::KeptOtherTimestamp : Code::Stored;
    case InsertOutcome::ForeignId:
      return Code::NotStored;
    case InsertOutcome::AlbumFromFuture:
      return Code::AlbumTooFarAhead;
    case InsertOutcome::GroupDeleted:
      return Code::GroupDeleted;
  }
  return Code::Stored;
}

}  // namespace

// Runs several dependent reads and writes without opening a transaction, so the caller must hold
// the writer and have one open, or an error halfway would leave the row and the statistics apart.
Result<InsertOutcome> insert_message_locked(SqliteStore& store, Connection& writer, const ChatMessage& message,
                                            InsertOrigin origin) {
  // An unopened envelope is stored as it travels: the wire sender in `sender_peer_id`.
  std::optional<ChatMessage> envelope;
  if (!message.wire_sender.empty() && is_sealed_unopened(message)) envelope = to_envelope_form(message);
  // `m` refers either to the converted copy or to the caller's message. The code below uses `m`
  // only, so the probe, the comparisons and the write all see the same form.
  const ChatMessage& m = envelope ? *envelope : message;

  // Comes before any write and covers local saves too, so no message can reappear in a group whose
  // deletion is still recorded.
  auto deleted = group_deletion_kept(writer, m.group_id);
  if (!deleted) return tl::unexpected(deleted.error());
  if (*deleted) return InsertOutcome::GroupDeleted;
  if (album_from_future(m, origin)) return InsertOutcome::AlbumFromFuture;

  auto stored = probe_stored_row(writer, m);
  if (!stored) return tl::unexpected(stored.error());
  if (!*stored) return upsert(store, writer, m, std::nullopt, origin, InsertOutcome::Inserted);
  // A local save overwrites whatever row has this id, without comparing senders or times. The
  // probe is still passed on, so the statistics grow by the size difference only.
  if (origin == InsertOrigin::Local) return upsert(store, writer, m, *stored, origin, InsertOutcome::Overwritten);

  const StoredProbe& row = **stored;
  switch (sender_relation(row, m)) {
    case SenderRelation::Other:
      return foreign_id(writer, m, row);
    case SenderRelation::WireLinked:
      // Without an envelope there is nothing to compare with the stored one, so the link between
      // the senders cannot be confirmed and the id is treated as foreign.
      if (m.enc_body.empty()) return foreign_id(writer, m, row);
      return complete(writer, m, row, SenderRelation::WireLinked);
    case SenderRelation::SameAuthor:
      return same_author(store, writer, m, row, origin);
  }
  return InsertOutcome::Merged;
}

// Saves as Local, so the sender and album time checks do not apply. A deleted group is turned into
// an error, because the return type has no other way to say that nothing was stored.
Result<void> insert_message(SqliteStore& store, const ChatMessage& message) {
  auto writer = store.lock_writer();
  auto stored = in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) {
    return insert_message_locked(store, connection, message, InsertOrigin::Local);
  });
  if (!stored) return tl::unexpected(stored.error());
  if (*stored == InsertOutcome::GroupDeleted) return fail("the group was deleted here");
  return {};
}

// Takes the writer lock itself, so it must not be called by code that already holds it; such code
// uses `insert_message_locked` on its own connection.
Result<InsertOutcome> insert_message_atomic(SqliteStore& store, const ChatMessage& message, InsertOrigin origin) {
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) {
    return insert_message_locked(store, connection, message, origin);
  });
}

Result<CheckedInsert> insert_message_checked(SqliteStore& store, const ChatMessage& message, InsertOrigin origin) {
  auto writer = store.lock_writer();
  // The check and the insert share one transaction, so the state in `before` still holds when the
  // insert decides.
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<CheckedInsert> {
    auto before = check_known_absent(connection, message.group_id, message.id);
    if (!before) return tl::unexpected(before.error());
    // An id recorded as deleted ends here with its recorded time, and nothing is written.
    if (before->deleted) return CheckedInsert{CheckedInsert::Code::KnownAbsent, before->timestamp};
    // Only a strictly newer row stops the insert. With a stored time of 200, a message of 150 is
    // turned away, while one of 200 goes on and may still fill gaps.
    if (before->exists && before->timestamp > static_cast<std::int64_t>(message.timestamp)) {
      return CheckedInsert{CheckedInsert::Code::StoredIsNewer, before->timestamp};
    }
    auto outcome = insert_message_locked(store, connection, message, origin);
    if (!outcome) return tl::unexpected(outcome.error());
    // The time returned is the one found before the insert, even when the row has just been
    // replaced by a message with another time.
    return CheckedInsert{checked_code(*outcome, *before, message.timestamp), before->timestamp};
  });
}

}  // namespace corvetail::core
