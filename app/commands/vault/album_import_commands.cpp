// Bringing an album card into the vault: a live card makes this node a follower of the live
// album, any other card a static copy (the files' entries and previews, no file fetched); a
// card imported before answers the album already made from it.
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "app/commands/run_blocking.hpp"
#include "app/commands/vault/vault_command_support.hpp"
#include "app/commands/vault/vault_commands.hpp"
#include "app/state/open_account.hpp"
#include "app/vault/albums/album_shares.hpp"
#include "core/media/manifest_files.hpp"
#include "core/store/albums.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/followed_albums.hpp"
#include "core/store/vault_files.hpp"
#include "core/util/uuid.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

// The fields are filled by position, so their order here has to match the declaration of
// VaultEntry. An empty result is passed on as it is; import_card does not refuse it.
std::vector<core::VaultEntry> entries_of(const nlohmann::json& files) {
  std::vector<core::VaultEntry> out;
  for (const auto& file : core::read_album_manifest_files(files)) {
    out.push_back({file.cid, file.filename, file.mime, file.size, file.thumb});
  }
  return out;
}

// Builds a new album from the card's entries alone. Each call makes another album under a fresh
// id, so import_card has to look for an earlier import before it comes here.
CommandAnswer static_copy(core::SqliteStore& store, const std::filesystem::path& data_folder, const std::string& name,
                          const std::vector<core::VaultEntry>& entries) {
  core::write_manifest_thumbs(data_folder, entries);
  const auto album_id = core::uuid_v4();
  // The album is created before any file is added, so a failure here leaves no file entries or
  // links behind.
  if (auto created = core::create_album(store, album_id, name); !created) return command_failure(created.error().message);
  std::vector<std::string> cids;
  // A file whose entry or link cannot be stored does not stop the import: both results are
  // dropped, the loop goes on and the cid is still among those claimed.
  for (const auto& entry : entries) {
    (void)core::add_own_shared_file(store, entry.cid, entry.filename, entry.mime, entry.size);
    (void)core::add_file_to_album(store, entry.cid, album_id);
    cids.push_back(entry.cid);
  }
  // One call covers the album and its files: three claimable cids give seven keys, one for the
  // album and two for each file.
  claim_album_keys(store, album_id, cids);
  spdlog::info("[CMD] import_album: {} with {} files (thumbnails only)", utf8_prefix(album_id, 8), entries.size());
  return json_answer(album_id);
}

// Parses first, opens the account second and chooses between live and static last, so broken text
// is refused before the store is opened. The live branch answers for a created or an existing
// album; any other successful outcome falls through to the static path.
CommandAnswer import_card(const AppState& state, const std::string& text, const std::optional<std::string>& origin,
                          const std::optional<std::string>& message_id) {
  // With exceptions turned off, bad text gives a discarded value to test instead of a throw.
  const auto card = nlohmann::json::parse(text, nullptr, false);
  if (card.is_discarded()) {
    // nlohmann's quiet parse keeps no reason; the throwing one says where the text broke.
    try {
      [[maybe_unused]] const auto reparsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
      return command_failure(std::string("JSON inválido: ") + error.what());
    }
  }
  auto account = open_account(state);
  if (!account) return command_failure(account.error());
  core::SqliteStore& store = *account->store;
  const auto& data_folder = account->identity->account_folder;
  // On a value that is not an object, find gives end(), so both lookups can run before the
  // is_object test below. For the card [1,2] the name becomes the default, files is end() and the
  // import stops with "No files array". A name that is not a string, such as 7, also takes the
  // default.
  const auto name_field = card.find("name");
  const std::string name =
      name_field != card.end() && name_field->is_string() ? name_field->get<std::string>() : "Album importado";
  const auto files = card.find("files");
  if (!card.is_object() || files == card.end() || !files->is_array()) return command_failure("No files array");
  const auto entries = entries_of(*files);
  // The folder is prepared for both kinds of import, and an error in creating it does not end the
  // command.
  std::error_code ignored;
  std::filesystem::create_directories(data_folder / "thumbs_hq", ignored);
  // A null manifest counts as none, so a card with "manifest": null goes on to the static path.
  if (const auto pointer = card.find("manifest"); pointer != card.end() && !pointer->is_null()) {
    auto live = core::import_live_album(store, data_folder, card, origin);
    if (!live) return command_failure(live.error().message);
    if (const auto* created = std::get_if<core::followed::Created>(&*live)) {
      spdlog::info("[CMD] import_album: VIVO {} ({} archivos) siguiendo a su autor", utf8_prefix(created->album_id, 8),
                   entries.size());
      claim_album_tree_keys(store, created->album_id);
      return json_answer(created->album_id);
    }
    if (const auto* existing = std::get_if<core::followed::Existing>(&*live)) {
      spdlog::info("[CMD] import_album: dirección conocida — sincronizado a la versión del mensaje");
      // An album that was already followed is claimed as well, over its tree as it stands after
      // the import call.
      claim_album_tree_keys(store, existing->album_id);
      return json_answer(existing->album_id);
    }
  }
  // The lookup gets the text as it arrived, not a card written out again, and an absent group or
  // message goes in as an empty string. It has to come before static_copy, which would make a
  // second album from the same card.
  auto known = find_local_album_for_manifest(store, origin.value_or(""), message_id.value_or(""), text);
  if (!known) return command_failure(known.error());
  if (*known) {
    spdlog::info("[CMD] import_album: la tarjeta ya es el álbum {} del Baúl", utf8_prefix(**known, 8));
    return json_answer(**known);
  }
  return static_copy(store, data_folder, name, entries);
}

}  // namespace

// Argument errors are answered at once, without the blocking pool. The closure owns its strings
// because args ends with this call.
CommandFuture import_album(CommandEnv env, CommandArgs args) {
  auto text = args.text("albumJson");
  if (!text) return ready_answer(command_failure(text.error()));
  auto origin = args.optional_text("originGroupId");
  if (!origin) return ready_answer(command_failure(origin.error()));
  auto message_id = args.optional_text("msgId");
  if (!message_id) return ready_answer(command_failure(message_id.error()));
  return run_blocking([state = env.state, text = std::move(*text), origin = std::move(*origin),
                       message_id = std::move(*message_id)] { return import_card(state, text, origin, message_id); });
}

// Runs the same lookup as the static path of import_album but imports nothing. Group and message
// are required here, while the import lets them be absent. A card without an album gives an empty
// string as a successful answer, which keeps it apart from a store error.
CommandFuture find_card_album(CommandEnv env, CommandArgs args) {
  auto text = args.text("albumJson");
  if (!text) return ready_answer(command_failure(text.error()));
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto message_id = args.text("msgId");
  if (!message_id) return ready_answer(command_failure(message_id.error()));
  return run_blocking([state = env.state, text = std::move(*text), group_id = std::move(*group_id),
                       message_id = std::move(*message_id)]() -> CommandAnswer {
    auto account = open_account(state);
    if (!account) return command_failure(account.error());
    auto known = find_local_album_for_manifest(*account->store, group_id, message_id, text);
    if (!known) return command_failure(known.error());
    return json_answer(known->value_or(""));
  });
}

}  // namespace corvetail::app
