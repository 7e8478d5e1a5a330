// Sharing an album as a manifest stored under its content id and announced with its files.
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "app/commands/run_blocking.hpp"
#include "app/commands/vault/announce_after.hpp"
#include "app/commands/vault/vault_commands.hpp"
#include "app/state/open_account.hpp"
#include "app/vault/albums/album_manifest_object.hpp"
#include "core/store/album_walks.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

// Gathers the files, name and tree, writes them as one manifest text and stores that as a piece
// whose cid is the answer. The announcements are not made here: the ids to announce are left in
// provide for announce_after.
CommandAnswer share(const AppState& state, const std::string& album_id, ProvideList provide) {
  auto account = open_account(state);
  if (!account) return command_failure(account.error());
  core::SqliteStore& store = *account->store;
  auto files = core::list_album_files(store, album_id);
  if (!files) return command_failure(files.error().message);
  // Tested before the manifest is built, so an album with no files never produces a piece.
  if (files->empty()) return command_failure("Album vacío");
  auto albums = core::list_albums(store);
  if (!albums) return command_failure(albums.error().message);
  // The default stays when no listed album has this id; a missing name does not stop the sharing.
  std::string name = "Album";
  for (const auto& album : *albums) {
    if (album.id == album_id) name = album.name;
  }
  auto tree = core::build_album_manifest(store, album_id);
  if (!tree) return command_failure(tree.error().message);
  const auto& data_folder = account->identity->account_folder;
  const std::string bytes = core::manifest_text(
      build_manifest_document(store, data_folder, name, *files, *tree, std::nullopt, false));
  auto ingested = ingest_manifest_piece(store, data_folder, bytes, name, *files);
  // Returning here leaves provide empty, so a failed share announces nothing. On success the
  // vector behind the shared pointer is filled, not the pointer replaced, which is how
  // announce_after sees the ids.
  if (!ingested) return command_failure(ingested.error());
  *provide = std::move(ingested->provide);
  spdlog::info("[CMD] share_album: {} -> manifest {} ({} files)", utf8_prefix(album_id, 16),
               utf8_prefix(ingested->cid, 16), files->size());
  return json_answer(ingested->cid);
}

}  // namespace

CommandFuture share_album(CommandEnv env, CommandArgs args) {
  auto album_id = args.text("albumId");
  if (!album_id) return ready_answer(command_failure(album_id.error()));
  // Shared between the blocking work, which fills it, and announce_after, which reads it only once
  // that work has answered; this order is what makes a lock unnecessary.
  auto provide = std::make_shared<std::vector<std::string>>();
  auto work =
      run_blocking([state = env.state, album_id = std::move(*album_id), provide] { return share(state, album_id, provide); });
  return announce_after(env.state.swarm_tx, provide, std::move(work));
}

}  // namespace corvetail::app
