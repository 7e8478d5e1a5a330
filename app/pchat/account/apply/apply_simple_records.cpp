#include "app/pchat/account/apply/apply_simple_records.hpp"

#include <spdlog/spdlog.h>

#include "app/pchat/account/account_store_error.hpp"
#include "app/pchat/pchat_ui_events.hpp"
#include "app/vault/cards/album_messages.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/account_state/acct_values.hpp"
#include "core/media/live_manifest_seal.hpp"
#include "core/store/albums.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/invitations.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/read_markers.hpp"
#include "core/store/settings.hpp"
#include "core/store/shared_file_thumbs.hpp"
#include "core/store/vault_files.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::pchat {
namespace {

core::SavedInvitationInput invitation_input(std::string_view group_id, const core::InvitationV1& record) {
  return core::SavedInvitationInput{.group_id = std::string(group_id),
                                    .name = record.name,
                                    .description = record.description,
                                    .key_hex = record.key_hex,
                                    .key_version = record.key_version,
                                    .signed_by = record.signed_by,
                                    .timestamp = record.timestamp,
                                    .signature = record.signature,
                                    .creator = record.creator,
                                    .created_at = record.created_at,
                                    .members = record.members,
                                    .videos = record.videos,
                                    .photos = record.photos,
                                    // The account's copy of a shelved invitation keeps no proof
                                    // of the creator: a join from it learns the creator from a card.
                                    .creator_peer_id = std::nullopt,
                                    .created_at_ns = std::nullopt,
                                    .name_at_creation = std::nullopt};
}

}  // namespace

Result<bool> group_held_locally(core::SqliteStore& store, std::string_view group_id) {
  auto row = core::get_group(store, group_id);
  if (!row) return account_store_failure(row.error());
  if (!*row) return false;
  auto key = core::get_group_key(store, group_id);
  if (!key) return account_store_failure(key.error());
  if (!*key) return false;
  auto direct = core::is_direct_chat(store, group_id);
  if (!direct) return account_store_failure(direct.error());
  return !*direct;
}

AppliedArea apply_read_marker(PchatService& service, std::string_view group_id, const std::optional<Bytes>& value) {
  const auto marker = value && value->size() == 8 ? core::decode_counter_value(*value) : std::nullopt;
  if (!marker || *marker <= 0) return std::nullopt;
  core::SqliteStore& store = *service.env().host_store();
  auto group = core::get_group(store, group_id);
  if (!group) return account_store_failure(group.error());
  if (!*group) return std::nullopt;
  auto moved = core::merge_read_cursor(store, group_id, *marker);
  if (!moved) return account_store_failure(moved.error());
  if (!*moved) return std::nullopt;
  if (auto direct = core::is_direct_chat(store, group_id); direct && *direct) {
    service.env().host_notify_ui(pchat_ui::ChatsChanged{});
  }
  return std::string("read");
}

AppliedArea apply_saved_invitation(PchatService& service, std::string_view group_id, const std::optional<Bytes>& value) {
  core::SqliteStore& store = *service.env().host_store();
  if (!value) {
    auto saved = core::get_saved_invitation(store, group_id);
    if (!saved) return account_store_failure(saved.error());
    if (!*saved) return std::nullopt;
    if (auto deleted = core::delete_saved_invitation(store, group_id); !deleted) {
      return account_store_failure(deleted.error());
    }
    return std::string("invitations");
  }
  auto record = core::decode_invitation(*value);
  if (!record) return fail(std::string(kUnreadableRecord));
  // A group held with its key needs no invitation.
  auto group = core::get_group(store, group_id);
  if (!group) return account_store_failure(group.error());
  if (*group) {
    auto key = core::get_group_key(store, group_id);
    if (!key) return account_store_failure(key.error());
    if (*key) return std::nullopt;
  }
  auto saved = core::upsert_saved_invitation(store, invitation_input(group_id, *record));
  if (!saved) return account_store_failure(saved.error());
  if (!*saved) return std::nullopt;
  return std::string("invitations");
}

AppliedArea apply_discarded_proposal(PchatService& service, std::string_view proposal_id,
                                     const std::optional<Bytes>& value) {
  core::SqliteStore& store = *service.env().host_store();
  const std::string setting = "album-proposal:discarded:" + std::string(proposal_id);
  auto current = core::get_config(store, setting);
  if (!current) return account_store_failure(current.error());
  if (*current && !value) {
    if (auto deleted = core::delete_config(store, setting); !deleted) return account_store_failure(deleted.error());
    return std::string("moderation");
  }
  if (!*current && value) {
    if (auto saved = core::set_config(store, setting, "1"); !saved) return account_store_failure(saved.error());
    return std::string("moderation");
  }
  return std::nullopt;
}

AppliedArea apply_content_filter_switch(PchatService& service, const std::optional<Bytes>& value) {
  if (!value || value->size() != 1 || ((*value)[0] != '0' && (*value)[0] != '1')) return std::nullopt;
  const bool on = (*value)[0] == '1';
  const auto setting = service.config_get("moderation:filter_enabled");
  if (!setting && on) return std::nullopt;
  if (setting && (trim_white_space(*setting) == "true") == on) return std::nullopt;
  service.env().host_switch_content_filter(on);
  return std::string("moderation");
}

Result<void> apply_vault_file_record(PchatService& service, std::string_view cid, const std::optional<Bytes>& value) {
  core::SqliteStore& store = *service.env().host_store();
  if (!value) {
    if (auto dropped = core::delete_shared_file_rows(store, cid); !dropped) return account_store_failure(dropped.error());
    service.env().host_remove_unreferenced_media({std::string(cid)});
    return {};
  }
  auto file = core::decode_vault_file(*value);
  if (!file) return fail(std::string(kUnreadableRecord));
  if (file->derived) return {};
  const core::SharedFileRow row{.cid = std::string(cid),
                                .filename = file->filename,
                                .mime_type = file->mime_type,
                                .size = file->size,
                                .added_at = file->added_at >= 1 ? file->added_at : service.env().host_now(),
                                .origin_group_id = file->origin_group_id,
                                .is_own_media = file->is_own_media,
                                .media_ts = file->media_ts};
  if (auto stored = core::upsert_shared_file(store, row); !stored) return account_store_failure(stored.error());
  if (!file->key_hex.empty()) {
    if (auto keyed = core::upsert_media_key(store, cid, file->key_hex, file->plain_sha256, file->scheme); !keyed) {
      return account_store_failure(keyed.error());
    }
  }
  if (!file->thumb.empty()) service.env().host_save_vault_thumb(cid, file->thumb);
  // A thumbnail object is taken only as a slug id with a key of at most 256 hexadecimal digits.
  const bool thumb_ok = core::is_slug_id(file->thumb_cid) && file->thumb_key.size() <= 256 &&
                        std::all_of(file->thumb_key.begin(), file->thumb_key.end(),
                                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (!thumb_ok) return {};
  if (!file->thumb_key.empty()) {
    auto known = core::get_media_key(store, file->thumb_cid);
    if (!known) return account_store_failure(known.error());
    if (!*known) {
      if (auto keyed = core::upsert_media_key(store, file->thumb_cid, file->thumb_key, "", 1); !keyed) {
        return account_store_failure(keyed.error());
      }
    }
  }
  if (auto set = core::set_shared_file_thumb(store, cid, file->thumb_cid); !set) return account_store_failure(set.error());
  return {};
}

Result<void> apply_album_record(PchatService& service, std::string_view album_id, const std::optional<Bytes>& value) {
  core::SqliteStore& store = *service.env().host_store();
  if (!value) {
    // The cards are found through their album-source records, which outlive the album row; a
    // failed look still deletes the album, leaving its cards.
    const Bytes own = service.env().host_own_peer_id();
    auto cards = album_cards_of_deleted_album(store, own, album_id);
    if (!cards) {
      spdlog::warn("[ACCT] álbum {} borrado sin mirar sus tarjetas: {}", utf8_prefix(album_id, 8), cards.error());
    }
    if (auto deleted = core::delete_album(store, album_id); !deleted) return account_store_failure(deleted.error());
    if (cards && !cards->empty()) service.env().host_remove_deleted_album_cards(std::move(*cards));
    return {};
  }
  auto record = core::decode_album(*value);
  if (!record) return fail(std::string(kUnreadableRecord));
  auto existing = core::get_album(store, album_id);
  if (!existing) return account_store_failure(existing.error());
  core::AlbumRow row{.id = std::string(album_id),
                     .name = record->name,
                     .created_at = record->created_at,
                     .parent_id = record->parent_id,
                     .live_kind = record->live_kind,
                     .live_pubkey = record->live_pubkey,
                     .live_d = record->live_d,
                     .live_ver = record->live_ver,
                     .live_cid = record->live_cid,
                     .live_ts = record->live_ts,
                     .live_origin_group = record->live_origin_group};
  // A followed album's progress is each device's own.
  if (record->live_kind == "foreign") {
    const bool followed_here = *existing && (*existing)->live_kind == "foreign";
    row.live_cid = followed_here ? (*existing)->live_cid : std::string();
    row.live_ver = followed_here ? (*existing)->live_ver : 0;
    row.live_ts = followed_here ? (*existing)->live_ts : 0;
  }
  if (auto stored = core::insert_album_full(store, row); !stored) return account_store_failure(stored.error());
  if (record->live_kind == "own" && !record->manifest_key.empty()) {
    const std::string setting = core::live_manifest_key_setting(record->live_pubkey, album_id);
    if (service.config_get(setting) != record->manifest_key) {
      if (auto saved = core::set_config(store, setting, record->manifest_key); !saved) {
        return account_store_failure(saved.error());
      }
    }
  }
  return {};
}

Result<void> apply_membership_record(PchatService& service, std::string_view cid, std::string_view album_id,
                                     const std::optional<Bytes>& value) {
  core::SqliteStore& store = *service.env().host_store();
  auto done = value ? core::add_file_album_link(store, cid, album_id) : core::remove_file_from_album(store, cid, album_id);
  if (!done) return account_store_failure(done.error());
  return {};
}

}  // namespace corvetail::app::pchat
