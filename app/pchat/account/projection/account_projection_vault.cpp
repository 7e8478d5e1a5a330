// The projection's vault families: files, albums and which file is in which album. A thing
// held for another account is left out while it exists; once the store no longer holds it,
// its mark goes too.
#include "app/pchat/account/account_store_error.hpp"
#include "app/pchat/account/projection/account_projection_families.hpp"
#include "core/account_state/acct_values.hpp"
#include "core/media/live_manifest_seal.hpp"
#include "core/store/albums.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/media_messages.hpp"
#include "core/store/shared_file_thumbs.hpp"
#include "core/store/vault_files.hpp"

namespace corvetail::app::pchat {
namespace {

// The id and its key travel together, so a key is not paired with another object's id. An empty
// key means it is not known, and an empty id means there is no thumbnail.
struct ThumbPair {
  std::string cid;
  std::string key;
};

// Empty text passes, because all_of is true for an empty range, so a thumbnail without a key is
// still accepted. The cast is needed because isxdigit is undefined for negative char values.
bool is_thumb_key_text(std::string_view key) {
  return key.size() <= 256 && std::all_of(key.begin(), key.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The pair is refused as a whole: a malformed key also discards a good id.
std::optional<ThumbPair> valid_thumb_pair(std::string cid, std::string key) {
  if (!core::is_slug_id(cid) || !is_thumb_key_text(key)) return std::nullopt;
  return ThumbPair{std::move(cid), std::move(key)};
}

// The store's reference: the thumbnail a message gave the file, else the vault row's own when
// its key is known. Failed reads count as none.
std::optional<ThumbPair> store_thumb_pair(core::SqliteStore& store, std::string_view cid) {
  // A message's pair that fails the check does not end the search; the vault row's own pair is
  // tried next.
  if (auto from_message = core::get_media_thumb(store, cid); from_message && *from_message) {
    if (auto pair = valid_thumb_pair((*from_message)->thumb_cid, (*from_message)->thumb_key)) return pair;
  }
  if (auto own = core::get_shared_file_thumb(store, cid); own && *own && !(*own)->second.empty()) {
    return valid_thumb_pair((*own)->first, (*own)->second);
  }
  return std::nullopt;
}

// A thumbnail id the account already names is kept, with its key, else the store's key for
// the same id; otherwise the store's pair.
ThumbPair choose_thumb_pair(const std::optional<core::VaultFileV1>& current, const std::optional<ThumbPair>& stored) {
  // If the account names A without a key, a stored pair for A supplies the key, while a stored
  // pair for B is ignored and the result is A with an empty key. Keeping the account's id stops
  // two devices with different thumbnails for one file from replacing each other's in turn.
  if (current && !current->thumb_cid.empty()) {
    if (!current->thumb_key.empty()) return {current->thumb_cid, current->thumb_key};
    if (stored && stored->cid == current->thumb_cid) return {current->thumb_cid, stored->key};
    return {current->thumb_cid, ""};
  }
  return stored.value_or(ThumbPair{});
}

// The times added_at and media_ts and the inline thumbnail bytes are left out, so a difference in
// those alone does not cause a write.
bool same_vault_file(const core::VaultFileV1& a, const core::VaultFileV1& b) {
  return a.filename == b.filename && a.mime_type == b.mime_type && a.size == b.size &&
         a.origin_group_id == b.origin_group_id && a.is_own_media == b.is_own_media && a.key_hex == b.key_hex &&
         a.plain_sha256 == b.plain_sha256 && a.scheme == b.scheme && a.thumb_cid == b.thumb_cid &&
         a.thumb_key == b.thumb_key;
}

// Version, cid and time are compared only when neither side is a followed album. project_album
// writes those three empty for followed albums, so comparing them would add nothing but rewrites
// of older records that still carry them.
bool same_album(const core::VaultAlbumV1& a, const core::VaultAlbumV1& b) {
  const bool same_shape = a.name == b.name && a.created_at == b.created_at && a.parent_id == b.parent_id &&
                          a.live_kind == b.live_kind && a.live_pubkey == b.live_pubkey && a.live_d == b.live_d &&
                          a.live_origin_group == b.live_origin_group && a.manifest_key == b.manifest_key;
  if (!same_shape || a.live_kind == "foreign" || b.live_kind == "foreign") return same_shape;
  return a.live_ver == b.live_ver && a.live_cid == b.live_cid && a.live_ts == b.live_ts;
}

// Where a vault key stands before its row is looked at. An empty current means the account has no
// record for it, which is different from a record that is deleted.
struct VaultKeyState {
  std::optional<core::AcctRecord> current;
  bool foreign = false;
};

Result<VaultKeyState> vault_key_state(PchatService& service, std::string_view key) {
  auto foreign = is_foreign_key(service, key);
  if (!foreign) return tl::unexpected(foreign.error());
  return VaultKeyState{service.account_replica().record(key), *foreign};
}

// The thing is gone from the store: its mark goes, or the account learns the deletion (also
// when it never had a record, so other devices drop a copy they may hold).
Result<bool> vault_thing_gone(PchatService& service, std::string_view key, const VaultKeyState& state) {
  if (state.foreign) {
    drop_foreign_mark(service, key);
    return false;
  }
  // A deletion already recorded is not written twice, so projecting the same key again changes
  // nothing.
  if (state.current && state.current->deleted()) return false;
  if (auto written = service.account_replica().write(key, std::nullopt); !written) return tl::unexpected(written.error());
  return true;
}

Result<bool> write_bytes(PchatService& service, std::string_view key, const Bytes& value) {
  if (auto written = service.account_replica().write(key, value); !written) return tl::unexpected(written.error());
  return true;
}

}  // namespace

// Builds a full record from the file's row, its media key and its thumbnail, and writes it only if
// it differs from the account's in a field that same_vault_file compares. The current record is
// also an input, because its thumbnail id takes precedence over the store's.
Result<bool> project_vault_file(PchatService& service, std::string_view cid) {
  core::SqliteStore& store = *service.env().host_store();
  const std::string key = core::acct_family_key(core::acct_prefix::vault_file, cid);
  auto state = vault_key_state(service, key);
  if (!state) return tl::unexpected(state.error());
  auto row = core::get_shared_file(store, cid);
  if (!row) return account_store_failure(row.error());
  // Absence is handled before the foreign mark is obeyed, because vault_thing_gone is the step
  // that clears the mark.
  if (!*row) return vault_thing_gone(service, key, *state);
  // A JSON file is not written to the account, though once its row is gone it still takes the
  // deletion path above.
  if (state->foreign || (*row)->mime_type == "application/json") return false;

  std::optional<core::VaultFileV1> current;
  // A record that does not decode leaves current empty. The thumbnail then comes from the store
  // alone, and the record is replaced.
  if (state->current && state->current->value) current = core::decode_vault_file(*state->current->value);
  core::VaultFileV1 fresh;
  fresh.filename = (*row)->filename;
  fresh.mime_type = (*row)->mime_type;
  fresh.size = (*row)->size;
  fresh.added_at = (*row)->added_at;
  fresh.origin_group_id = (*row)->origin_group_id;
  fresh.is_own_media = (*row)->is_own_media;
  fresh.media_ts = (*row)->media_ts;
  if (auto media_key = core::get_media_key(store, cid); media_key && *media_key) {
    fresh.key_hex = (*media_key)->key_hex;
    fresh.plain_sha256 = (*media_key)->plain_sha256;
    fresh.scheme = (*media_key)->scheme;
  }
  const ThumbPair thumb = choose_thumb_pair(current, store_thumb_pair(store, cid));
  fresh.thumb_cid = thumb.cid;
  fresh.thumb_key = thumb.key;
  // Inline bytes only where no thumbnail object names one, and never for the user's own
  // media shared from a group (its group already carries the picture).
  const bool own_from_group = fresh.is_own_media && !fresh.origin_group_id.empty();
  if (fresh.thumb_cid.empty() && !own_from_group) {
    // Empty or oversized bytes are simply left out, and the rest of the record is still written.
    if (auto bytes = service.env().host_vault_thumb_bytes(cid);
        bytes && !bytes->empty() && bytes->size() <= core::kVaultThumbMaxBytes) {
      fresh.thumb = std::move(*bytes);
    }
  }
  // A record flagged as derived is replaced even when all compared fields match.
  if (current && !current->derived && same_vault_file(*current, fresh)) return false;
  auto encoded = core::encode_vault_file(fresh);
  // This exact text matters: project_changed_keys recognises it and drops the key, where another
  // error would requeue it.
  if (!encoded) return fail(std::string(core::kAcctTooLargeError));
  return write_bytes(service, key, *encoded);
}

// Follows the same order as project_vault_file: state, row, gone, foreign, then compare and write.
// A record that does not decode is overwritten with the row's values.
Result<bool> project_album(PchatService& service, std::string_view album_id) {
  const std::string key = core::acct_family_key(core::acct_prefix::vault_album, album_id);
  auto state = vault_key_state(service, key);
  if (!state) return tl::unexpected(state.error());
  auto row = core::get_album(*service.env().host_store(), album_id);
  if (!row) return account_store_failure(row.error());
  if (!*row) return vault_thing_gone(service, key, *state);
  if (state->foreign) return false;

  const core::AlbumRow& album = **row;
  // A followed album's progress is each device's own.
  const bool followed = album.live_kind == "foreign";
  // For a followed album at live_ver 7 the record carries 0, while one of the user's own carries
  // 7. The manifest key is looked up in the settings only for an "own" album, and a missing
  // setting gives an empty text.
  core::VaultAlbumV1 fresh{.name = album.name,
                           .created_at = album.created_at,
                           .parent_id = album.parent_id,
                           .live_kind = album.live_kind,
                           .live_pubkey = album.live_pubkey,
                           .live_d = album.live_d,
                           .live_ver = followed ? 0 : album.live_ver,
                           .live_cid = followed ? std::string() : album.live_cid,
                           .live_ts = followed ? 0 : album.live_ts,
                           .live_origin_group = album.live_origin_group,
                           .manifest_key = album.live_kind == "own"
                                               ? service.config_get(core::live_manifest_key_setting(album.live_pubkey, album_id))
                                                     .value_or("")
                                               : std::string()};
  if (state->current && state->current->value) {
    if (auto current = core::decode_album(*state->current->value); current && same_album(*current, fresh)) return false;
  }
  return write_bytes(service, key, core::encode_album(fresh));
}

Result<bool> project_membership(PchatService& service, std::string_view cid, std::string_view album_id) {
  const std::string key = core::vault_member_key(cid, album_id);
  const auto current = service.account_replica().record(key);
  auto member = core::is_file_in_album(*service.env().host_store(), cid, album_id);
  if (!member) return account_store_failure(member.error());
  auto foreign = is_foreign_key(service, key);
  if (!foreign) return tl::unexpected(foreign.error());
  // A membership counts as foreign if it or its album is marked, so a file is not listed under an
  // album the account does not have. When the membership itself is marked, the second lookup is
  // skipped.
  auto album_foreign = *foreign ? Result<bool>(true)
                                : is_foreign_key(service, core::acct_family_key(core::acct_prefix::vault_album, album_id));
  if (!album_foreign) return tl::unexpected(album_foreign.error());
  if (*album_foreign) {
    // Only the membership's mark is dropped, and only once the file has left the album. The
    // album's mark is left for project_album to clear.
    if (!*member) drop_foreign_mark(service, key);
    return false;
  }
  const bool live = current && !current->deleted();
  // A file in the album without a live record is written, and one outside it with a live record is
  // deleted. When both sides agree nothing happens, so a membership that never had a record gets
  // no deletion, unlike a file or an album.
  if (*member == live) return false;
  // The empty Bytes and nullopt are not interchangeable: the first is a live record with no
  // content, the second a deletion.
  if (auto written = service.account_replica().write(key, *member ? std::optional(Bytes{}) : std::nullopt); !written) {
    return tl::unexpected(written.error());
  }
  return true;
}

}  // namespace corvetail::app::pchat
