// Creating albums (empty, from a group's media, from a selection) and listing them.
#include <spdlog/spdlog.h>

#include "app/commands/run_blocking.hpp"
#include "app/commands/vault/vault_command_support.hpp"
#include "app/commands/vault/vault_commands.hpp"
#include "app/state/media/message_view.hpp"
#include "app/state/open_account.hpp"
#include "app/vault/albums/album_summaries.hpp"
#include "core/store/albums.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/media_messages.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/store_clock.hpp"
#include "core/store/vault_files.hpp"
#include "core/util/media_names.hpp"
#include "core/util/uuid.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

// The first album of that exact name, newest created first.
Result<std::optional<std::string>> album_named(core::SqliteStore& store, const std::string& name) {
  // A failed listing is an error, while "no such album" is a success holding an empty optional;
  // callers must test both levels. The match is exact, so "Viaje" and "viaje" are different
  // albums.
  auto albums = core::list_albums(store);
  if (!albums) return tl::unexpected(albums.error());
  for (const auto& album : *albums) {
    if (album.name == name) return std::optional<std::string>{album.id};
  }
  return std::optional<std::string>{};
}

// Builds an album from the media messages of one group: it registers each file as shared, links it
// to the album and stores its thumbnail, then claims the album's keys for the files linked. A
// store failure ends the work at that point with its message.
CommandAnswer album_from_group(const AppState& state, const std::string& group_id, const std::string& name) {
  auto account = open_account(state);
  if (!account) return command_failure(account.error());
  core::SqliteStore& store = *account->store;
  auto existing = album_named(store, name);
  if (!existing) return command_failure(existing.error().message);
  // An album of that name is answered as it is, with nothing added to it, so repeating the command
  // does not import the group again. `album_from_cids` differs: it adds to the album it finds.
  if (*existing) return json_answer(**existing);
  const std::string album_id = core::uuid_v4();
  if (auto made = core::create_album(store, album_id, name); !made) return command_failure(made.error().message);
  auto messages = core::list_group_media_messages(store, group_id);
  if (!messages) return command_failure(messages.error().message);
  // Compared with each sender below to mark which files this account sent itself.
  const Bytes own = account->identity->peer_id.to_bytes();
  const auto& data_folder = account->identity->account_folder;
  std::vector<std::string> added;
  // Newest first, once per message: the oldest message's values are the last written.
  for (auto message = messages->rbegin(); message != messages->rend(); ++message) {
    const std::string& cid = message->media_cid;
    // An unsuitable name is skipped rather than failing the import, and this comes before the name
    // reaches the store or the thumbnail folder.
    if (!core::is_safe_media_name(cid)) continue;
    // Media sent without a file name is listed under its cid, so the stored name is empty only if
    // both are.
    const std::string filename = message->media_filename.empty() ? cid : message->media_filename;
    if (auto row = core::add_shared_file(store, cid, filename, message->media_type, message->media_size, group_id,
                                         message->sender_peer_id == own);
        !row) {
      return command_failure(row.error().message);
    }
    if (auto linked = core::add_file_to_album(store, cid, album_id); !linked) return command_failure(linked.error().message);
    keep_hq_thumb(data_folder, cid, message->thumb_data);
    // One entry per message handled, so a file sent twice is in the list twice and counts twice in
    // the log line.
    added.push_back(cid);
  }
  // Runs once, after the loop, so it receives just the names that passed the check and were
  // linked.
  claim_album_keys(store, album_id, added);
  spdlog::info("[CMD] create_album_from_group: album {} with {} files + thumbs from group {}", utf8_prefix(album_id, 8),
               added.size(), utf8_prefix(group_id, 8));
  return json_answer(album_id);
}

// Adds a selection to the album of that name, creating it if needed. Unlike the group import it
// only links the files and does not register them as shared, and it answers with the album's id in
// both cases.
CommandAnswer album_from_cids(const AppState& state, const std::string& name, const std::vector<std::string>& cids) {
  // Checked before the account is opened, so an empty selection can never create an empty album.
  if (cids.empty()) return command_failure("Selección vacía");
  auto account = open_account(state);
  if (!account) return command_failure(account.error());
  core::SqliteStore& store = *account->store;
  auto existing = album_named(store, name);
  if (!existing) return command_failure(existing.error().message);
  // The empty string stands for "no such album" from here on; an existing album's id is kept and
  // the creation below is skipped.
  std::string album_id = existing->value_or("");
  if (album_id.empty()) {
    album_id = core::uuid_v4();
    if (auto made = core::create_album(store, album_id, name); !made) return command_failure(made.error().message);
  }
  std::size_t count = 0;
  for (const auto& cid : cids) {
    if (!core::is_safe_media_name(cid)) continue;
    if (auto linked = core::add_file_to_album(store, cid, album_id); !linked) return command_failure(linked.error().message);
    // The thumbnail is optional: a failed lookup, or a file no message carries, leaves the file
    // linked without one. Only a failed link stops the command.
    if (auto message = core::get_media_message_info(store, cid); message && *message) {
      keep_hq_thumb(account->identity->account_folder, cid, (*message)->thumb_data);
    }
    // Counts the files linked, so the log shows fewer than were selected when some names were
    // skipped.
    ++count;
  }
  claim_album_keys(store, album_id, cids);
  spdlog::info("[CMD] create_album_from_cids: album {} with {} cids", utf8_prefix(album_id, 8), count);
  return json_answer(album_id);
}

// Lists the album cards sent to a group in the same form as ordinary messages.
CommandAnswer group_album_cards(const AppState& state, const std::string& group_id) {
  auto account = open_account(state);
  if (!account) return command_failure(account.error());
  core::SqliteStore& store = *account->store;
  auto cards = core::list_group_album_messages(store, group_id);
  if (!cards) return command_failure(cards.error().message);
  const Bytes own = account->identity->peer_id.to_bytes();
  // Resolved once and reused for every card, instead of being looked up again inside the loop.
  const auto folders = resolve_media_folders(store, account->identity->account_folder);
  std::vector<MessageInfo> infos;
  for (const auto& card : *cards) {
    MessageInfo info = build_message_info(card, own, store, folders);
    // These three overwrite what `build_message_info` worked out, so a card reads as available but
    // not on disk whatever the folders hold.
    info.media_available = true;
    info.media_on_disk = false;
    info.media_start_ready = false;
    infos.push_back(std::move(info));
  }
  spdlog::info("[CMD] get_group_albums group={} returned {} albums", utf8_prefix(group_id, 12), infos.size());
  return json_answer(infos);
}

}  // namespace

// Makes an empty album without looking the name up first, so unlike the two commands that fill an
// album it can give a second one the same name.
CommandFuture create_shared_album(CommandEnv env, CommandArgs args) {
  auto name = args.text("name");
  if (!name) return ready_answer(command_failure(name.error()));
  return run_blocking([state = env.state, name = std::move(*name)]() -> CommandAnswer {
    auto account = open_account(state);
    if (!account) return command_failure(account.error());
    AlbumInfo info;
    info.id = core::uuid_v4();
    info.name = name;
    if (auto made = core::create_album(*account->store, info.id, name); !made) return command_failure(made.error().message);
    // Taken from the store's clock after the creation succeeded, not read back from the new row.
    info.created_at = core::store_now_seconds();
    return json_answer(info);
  });
}

// The arguments are read before the work is handed over, so a missing one is answered at once. The
// lambda owns its strings, because `args` is gone by the time it may run.
CommandFuture create_album_from_group(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto name = args.text("albumName");
  if (!name) return ready_answer(command_failure(name.error()));
  return run_blocking([state = env.state, group_id = std::move(*group_id), name = std::move(*name)] {
    return album_from_group(state, group_id, name);
  });
}

CommandFuture create_album_from_cids(CommandEnv env, CommandArgs args) {
  auto name = args.text("albumName");
  if (!name) return ready_answer(command_failure(name.error()));
  // A list of texts; an empty one passes here and is refused later by `album_from_cids`.
  auto cids = args.text_list("cids");
  if (!cids) return ready_answer(command_failure(cids.error()));
  return run_blocking([state = env.state, name = std::move(*name), cids = std::move(*cids)] {
    return album_from_cids(state, name, cids);
  });
}

// Needs no arguments, so there is nothing to refuse before the blocking work starts.
CommandFuture get_shared_albums(CommandEnv env, CommandArgs) {
  return run_blocking([state = env.state]() -> CommandAnswer {
    auto account = open_account(state);
    if (!account) return command_failure(account.error());
    auto albums = list_album_summaries(*account->store, account->identity->account_folder);
    if (!albums) return command_failure(albums.error().message);
    return json_answer(*albums);
  });
}

CommandFuture get_group_albums(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  return run_blocking([state = env.state, group_id = std::move(*group_id)] { return group_album_cards(state, group_id); });
}

}  // namespace corvetail::app
