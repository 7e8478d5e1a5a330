/*
 * Gathers an album's files, name and tree, builds the card from them, seals it for the group and
 * sends it. Everything up to the seal can end the call with a text for the user; after the seal,
 * the call returns the card whatever becomes of the record of its album or the announcement of its
 * files. For a live card the new album version is published before the card is built, because the
 * card's text carries that version's number, cid and time.
 */
#include "app/vault/cards/album_card_publication.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "app/media_send/provider_announcements.hpp"
#include "app/outbound/live_send.hpp"
#include "app/outbound/nerve_push.hpp"
#include "app/outbound/own_seal_hooks.hpp"
#include "app/runtime/block_on.hpp"
#include "app/state/open_account.hpp"
#include "app/thumbnails/image_thumbnail.hpp"
#include "app/vault/cards/album_card_content.hpp"
#include "app/vault/cards/album_messages.hpp"
#include "app/vault/live/live_album_publication.hpp"
#include "app/vault/publication/vault_media_root.hpp"
#include "core/media/live_manifest_seal.hpp"
#include "core/media/media_paths.hpp"
#include "core/messaging/group_key_events.hpp"
#include "core/messaging/group_send.hpp"
#include "core/store/album_walks.hpp"
#include "core/store/live_album_state.hpp"
#include "core/store/media_cids.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/util/short_id.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

using Failure = tl::unexpected<std::string>;

// The card's preview: the first image of the album that is on disk and decodes.
Bytes card_thumbnail(core::SqliteStore& store, const std::filesystem::path& data_folder,
                     const std::vector<core::AlbumFileRow>& files) {
  // Images that are missing on disk or do not decode are passed over for the next one. With none
  // left the result is empty bytes, and the card goes out without a thumbnail.
  const auto media_root = vault_media_root(store, data_folder);
  for (const auto& file : files) {
    if (!file.mime_type.starts_with("image/")) continue;
    auto relative = core::get_media_path(store, file.cid);
    // A store error on the path counts as no recorded path, so the lookup still runs with the
    // folders and the cid.
    core::MediaLookup lookup{data_folder, media_root, file.cid, relative ? *relative : std::nullopt};
    auto read = core::find_media_file(lookup);
    if (!read) continue;
    if (auto jpeg = make_image_thumbnail(read->data, 400, 55)) return std::move(*jpeg);
  }
  return {};
}

// The live part of a live card, after publishing the new version.
tl::expected<nlohmann::json, std::string> live_pointer(const AppState& state, core::SqliteStore& store,
                                                       const std::string& album_id, const std::string& group_id) {
  // Published first, since the pointer is made from the version this returns; on failure neither
  // the origin group is set nor a card sent.
  auto version = publish_live_version(state, album_id);
  if (!version) return Failure(version.error());
  (void)core::set_album_live_origin_group(store, album_id, group_id);
  const auto pubkey = state.nostr.own_pubkey->get();
  // "key" is present in the pointer in every case; a failed read or a missing setting leaves it an
  // empty string.
  auto key = core::get_config(store, core::live_manifest_key_setting(pubkey, album_id));
  return nlohmann::json{{"pubkey", pubkey},   {"d", album_id},    {"ver", version->ver},
                        {"cid", version->cid}, {"ts", version->ts}, {"key", key && *key ? **key : std::string()}};
}

}  // namespace

tl::expected<MessageInfo, std::string> publish_album_card(const AppState& state, const std::string& album_id,
                                                         const std::string& group_id, bool live) {
  auto account = open_account(state);
  if (!account) return Failure(account.error());
  core::SqliteStore& store = *account->store;
  auto files = core::collect_album_files(store, album_id);
  if (!files) return Failure(files.error().message);
  if (files->empty()) return Failure("Álbum vacío");
  // Has to stay ahead of live_pointer: otherwise a new live version would be published for a card
  // that the group then refuses.
  if (auto guarded = core::require_group_key(store, group_id); !guarded) {
    return Failure(core::seal_refusal_text(guarded.error()));
  }
  auto albums = core::list_albums(store);
  if (!albums) return Failure(albums.error().message);
  // Stays as the card's name when the album has files but its id is not in the list.
  std::string name = "Album";
  for (const auto& album : *albums) {
    if (album.id == album_id) name = album.name;
  }
  auto tree = core::build_album_manifest(store, album_id);
  if (!tree) return Failure(tree.error().message);
  auto content = build_album_card_content(store, name, *files, *tree);
  // Set here and not in the content builder, whose result then depends only on the album and the
  // stored keys. The card's own timestamp comes from a second clock reading, so the two can
  // differ.
  content["republished_at"] = core::store_now_seconds();
  if (live) {
    auto pointer = live_pointer(state, store, album_id, group_id);
    if (!pointer) return Failure(pointer.error());
    content["manifest"] = std::move(*pointer);
  }
  const auto& data_folder = account->identity->account_folder;
  const Bytes own = account->identity->peer_id.to_bytes();
  const auto card = build_album_card_message(group_id, own, state.account->display_name(), core::store_now_seconds(),
                                             content, name, *files, card_thumbnail(store, data_folder, *files));
  // Nothing is queued or published when the seal is refused. Only the thumbnail and content built
  // above go into the card; later changes to them have no effect.
  auto outgoing = core::seal_for_group(store, account->identity->keypair, card, own_seal_hooks(state, own));
  if (!outgoing) return Failure(core::seal_refusal_text(outgoing.error()));
  // Must come before publish_live_send, which is handed the envelope by move.
  queue_nerve_push(state, card.id, group_id, outgoing->envelope);
  publish_live_send(state, group_id, card.id, std::move(outgoing->envelope));
  // The card has already been sent, so a failed record is logged and the call still succeeds.
  // run_album_message_pass looks for the album of own cards that have no record.
  if (auto recorded = set_album_source(store, group_id, card.id, album_id); !recorded) {
    spdlog::warn("[CMD] send_album_to_group: origen de la tarjeta {} sin guardar: {}", message_chars(card.id),
                 recorded.error());
  }
  if (core::may_announce_group_media(store, group_id)) {
    // Only the files' cids are needed here. The result of the announcement is dropped, so its
    // failure does not turn a sent card into an error.
    std::vector<std::string> cids;
    for (const auto& file : *files) cids.push_back(file.cid);
    (void)block_on(announce_providers(state.swarm_tx, core::announceable_media_cids(store, std::move(cids))),
                   kAnnounceWaitLimit);
  }
  spdlog::info("[CMD] send_album_to_group: {} ({} files, {} bytes) to group {}", utf8_prefix(album_id, 8),
               files->size(), card.media_size, utf8_prefix(group_id, 16));
  return own_album_message_info(card, account->identity->peer_id.to_base58());
}

}  // namespace corvetail::app
