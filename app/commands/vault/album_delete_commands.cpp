// Where an album was sent, and its deletion: its cards are taken back from every group and
// chat first; only when all went does the album go. Its files stay in the vault.
#include <spdlog/spdlog.h>

#include <set>

#include "app/commands/run_blocking.hpp"
#include "app/commands/vault/vault_commands.hpp"
#include "app/media_delete/delete_message_with_media.hpp"
#include "app/state/open_account.hpp"
#include "app/vault/albums/album_shares.hpp"
#include "core/store/album_walks.hpp"
#include "core/store/live_album_state.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/util/short_id.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

using SharesQuery = tl::expected<std::vector<AlbumShare>, std::string> (*)(core::SqliteStore&, ByteView,
                                                                           const std::string&);

// Shared path of the two share queries: `query` chooses which shares are read and `answer` shapes
// the reply. Both are plain function pointers, so a lambda passed here must not capture anything;
// in return they can be copied into the blocking work without lifetime concerns.
CommandFuture with_shares(CommandEnv env, const CommandArgs& args, SharesQuery query,
                          CommandAnswer (*answer)(const std::vector<AlbumShare>&)) {
  auto album_id = args.text("albumId");
  if (!album_id) return ready_answer(command_failure(album_id.error()));
  return run_blocking([state = env.state, album_id = std::move(*album_id), query, answer]() -> CommandAnswer {
    auto account = open_account(state);
    if (!account) return command_failure(account.error());
    auto shares = query(*account->store, account->identity->peer_id.to_bytes(), album_id);
    if (!shares) return command_failure(shares.error());
    return answer(*shares);
  });
}

// Several cards in one group count once: shares in groups A, A and B give 2.
std::size_t distinct_groups(const std::vector<AlbumShare>& shares) {
  std::set<std::string> groups;
  for (const auto& share : shares) groups.insert(share.group_id);
  return groups.size();
}

// Tells followers that a live album is closed. It returns nothing: a failed publication is only
// logged, and the deletion goes on without it.
void publish_tombstone(const AppState& state, const std::string& album_id, const core::AlbumLiveState& live) {
  // One above the last live version, so the closing notice is newer than it: an album at version 4
  // closes with 5.
  const std::int64_t version = live.live_ver + 1;
  auto published =
      state.vault->neighbours->publish_album_tombstone(album_id, live.live_cid, version, core::store_now_seconds());
  if (published) {
    spdlog::info("[LIVE-ALBUM] tombstone publicado para {} (v{} cerrada)", utf8_prefix(album_id, 8), version);
  } else {
    spdlog::warn("[LIVE-ALBUM] tombstone de {} no publicado ({}): los seguidores degradarán a su última copia",
                 utf8_prefix(album_id, 8), published.error().message);
  }
}

// A followed album leaves with its author's structure; any other album hands its children to
// the top level first.
Result<void> remove_album(core::SqliteStore& store, const std::string& album_id, bool followed) {
  if (followed) return core::delete_album_tree(store, album_id);
  auto children = core::list_child_albums(store, album_id);
  if (!children) return tl::unexpected(children.error());
  for (const auto& [child, name] : *children) {
    // An empty parent means the top level. The first failure returns before the album is deleted;
    // children already moved stay at the top level, and a new attempt handles the ones still
    // listed under the album.
    if (auto moved = core::update_album_parent(store, child, ""); !moved) return moved;
  }
  return core::delete_album(store, album_id);
}

// Runs in a fixed order: take back the cards, read the live state, publish the closing notice for
// an own album, then remove the album. Each step before the last leaves the album in the store if
// it fails, so the command can be repeated; only the notice may fail without stopping it.
CommandAnswer delete_album_everywhere(const CommandEnv& env, const std::string& album_id) {
  auto account = open_account(env.state);
  if (!account) return command_failure(account.error());
  core::SqliteStore& store = *account->store;
  auto shares = list_album_delete_shares(store, account->identity->peer_id.to_bytes(), album_id);
  if (!shares) return command_failure(shares.error());
  // A set of groups, not of cards: two cards that fail in the same group are reported as one
  // group.
  std::set<std::string> failed;
  for (const auto& share : *shares) {
    auto deleted = delete_message_with_media(env.state, *env.events, share.message_id, share.group_id);
    // A failure does not end the loop, so the other groups still lose their cards and a retry has
    // less to do.
    if (deleted) continue;
    spdlog::warn("[CMD] delete_shared_album: tarjeta {} del grupo {} sin quitar: {}", message_chars(share.message_id),
                 utf8_prefix(share.group_id, 8), deleted.error());
    failed.insert(share.group_id);
  }
  // Singular and plural need different sentences, hence the separate case for exactly one group.
  if (failed.size() == 1) return command_failure("No se pudo quitar de 1 grupo; el álbum no se ha eliminado. Inténtalo otra vez.");
  if (!failed.empty()) {
    return command_failure("No se pudo quitar de " + std::to_string(failed.size()) +
                           " grupos; el álbum no se ha eliminado. Inténtalo otra vez.");
  }
  auto live = core::get_album_live_state(store, album_id);
  if (!live) return command_failure(live.error().message);
  // An album without live state gets an empty kind, which matches neither "own" nor "foreign":
  // nothing is published and its children are kept.
  const std::string kind = *live ? (*live)->live_kind : std::string();
  // `**live` needs a state to be present, and the kind can only be "own" when there is one. It
  // comes before the removal, while the album is still in the store.
  if (kind == "own") publish_tombstone(env.state, album_id, **live);
  if (auto removed = remove_album(store, album_id, kind == "foreign"); !removed) {
    return command_failure(removed.error().message);
  }
  spdlog::info("[CMD] delete_shared_album: {} (quitado de {} grupo(s) o chat(s))", utf8_prefix(album_id, 16),
               shares->size());
  return null_answer();
}

}  // namespace

// Answers with the shares themselves, as a list.
CommandFuture get_album_shares(CommandEnv env, CommandArgs args) {
  return with_shares(std::move(env), args, list_album_shares,
                     [](const std::vector<AlbumShare>& shares) { return json_answer(shares); });
}

CommandFuture get_album_delete_shares(CommandEnv env, CommandArgs args) {
  return with_shares(std::move(env), args, list_album_delete_shares,
                     [](const std::vector<AlbumShare>& shares) -> CommandAnswer {
                       // Only the number of groups is answered, as bare digits, which JSON reads
                       // as a number.
                       return std::to_string(distinct_groups(shares));
                     });
}

// Captures the whole environment, because taking back cards needs the event channel as well as the
// state.
CommandFuture delete_shared_album(CommandEnv env, CommandArgs args) {
  auto album_id = args.text("albumId");
  if (!album_id) return ready_answer(command_failure(album_id.error()));
  return run_blocking([env, album_id = std::move(*album_id)] { return delete_album_everywhere(env, album_id); });
}

}  // namespace corvetail::app
