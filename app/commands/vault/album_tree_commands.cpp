// Changing an album after it exists: its name, its files and its place in the tree. A
// followed live album keeps what its author made; an edit of the user's own live album
// publishes its next version (through the vault's neighbours) once the edit is stored.
#include <spdlog/spdlog.h>

#include "app/commands/run_blocking.hpp"
#include "app/commands/vault/vault_command_support.hpp"
#include "app/commands/vault/vault_commands.hpp"
#include "app/state/open_account.hpp"
#include "core/store/album_moves.hpp"
#include "core/store/albums.hpp"
#include "core/store/file_albums.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

// Words each refusal of move_album for the user. The switch has no default, so a compiler that
// warns about unhandled enumerators can point out a new one; the return after it covers a value
// outside the enumeration.
std::string move_refusal_text(core::AlbumMoveRefusal refusal) {
  using enum core::AlbumMoveRefusal;
  switch (refusal) {
    case NoAlbum:
      return "El álbum no existe";
    case LiveAlbum:
      return "Un álbum vivo no se anida dentro de otro: su identidad es la de raíz (captúralo primero si quieres una "
             "copia propia donde quieras)";
    case NoDestination:
      return "El álbum destino no existe";
    case IntoItself:
      return "Un álbum no puede estar dentro de sí mismo";
    case FollowedDestination:
      return "Ese álbum sigue a su autor: su estructura la decide él (propónselo si quieres añadir)";
    case OwnBranch:
      return "No puedes meter un álbum dentro de su propia rama";
    case TooDeep:
      return "Cadena de álbumes demasiado profunda (¿ciclo?)";
  }
  return "El álbum no existe";
}

// The common frame of the four edits: the open store, two text arguments, the edit on the
// blocking pool.
using AlbumEdit = CommandAnswer (*)(const AppState& state, core::SqliteStore& store, const std::string& first,
                                    const std::string& second);

// Reads both arguments before leaving the caller's thread, then lets the closure own them. The
// keys decide what first and second mean, so each command must name them in the order its edit
// expects: rename takes the album first, while add_file and remove_file take the cid first.
CommandFuture run_edit(CommandEnv env, const CommandArgs& args, const char* first_key, const char* second_key,
                       AlbumEdit edit) {
  auto first = args.text(first_key);
  if (!first) return ready_answer(command_failure(first.error()));
  auto second = args.text(second_key);
  if (!second) return ready_answer(command_failure(second.error()));
  return run_blocking([state = env.state, first = std::move(*first), second = std::move(*second), edit]() -> CommandAnswer {
    // The account is opened inside the closure, so the edit works on the store that is current
    // when it runs, and account stays alive until the edit returns.
    auto account = open_account(state);
    if (!account) return command_failure(account.error());
    return edit(state, *account->store, first, second);
  });
}

// Shares its frame with add_file and remove_file: refuse a followed album, store the change, then
// ask for republication. The refusal has to come first, because the store calls after it change
// the album.
CommandAnswer rename(const AppState& state, core::SqliteStore& store, const std::string& album_id,
                     const std::string& name) {
  if (is_followed_album(store, album_id)) {
    return command_failure(
        "Este álbum sigue a su autor: el nombre lo decide él. Guarda una captura para renombrarla como tuya");
  }
  if (auto renamed = core::rename_album(store, album_id, name); !renamed) return command_failure(renamed.error().message);
  spdlog::info("[CMD] rename_shared_album: {}", utf8_prefix(album_id, 16));
  // Reached only after the name is stored. This code does not test whether the album is live; the
  // id is handed over for any renamed album.
  state.vault->neighbours->republish_own_live_album(album_id);
  return null_answer();
}

CommandAnswer add_file(const AppState& state, core::SqliteStore& store, const std::string& cid,
                       const std::string& album_id) {
  if (is_followed_album(store, album_id)) {
    return command_failure(
        "Este álbum sigue a su autor: para añadir, propónselo (arrastra la media al álbum y se enviará la propuesta)");
  }
  if (auto added = core::add_file_to_album(store, cid, album_id); !added) return command_failure(added.error().message);
  // The claim names the album and this one file; the album's other files are not claimed again.
  claim_album_keys(store, album_id, {cid});
  spdlog::info("[CMD] add_file_to_album: {} -> {}", utf8_prefix(cid, 16), utf8_prefix(album_id, 16));
  state.vault->neighbours->republish_own_live_album(album_id);
  return null_answer();
}

// Only the link between file and album is removed here; the command does not delete the file's own
// entry. No keys are claimed, in contrast to add_file.
CommandAnswer remove_file(const AppState& state, core::SqliteStore& store, const std::string& cid,
                          const std::string& album_id) {
  if (is_followed_album(store, album_id)) {
    return command_failure("Sólo el dueño puede quitar contenido de un álbum vivo que sigues");
  }
  if (auto removed = core::remove_file_from_album(store, cid, album_id); !removed) {
    return command_failure(removed.error().message);
  }
  spdlog::info("[CMD] remove_file_from_album: {} -/-> {}", utf8_prefix(cid, 16), utf8_prefix(album_id, 16));
  state.vault->neighbours->republish_own_live_album(album_id);
  return null_answer();
}

// The rules are checked and the move stored in one write transaction, so two moves at once
// cannot close a cycle between them.
CommandAnswer set_parent(const AppState& state, core::SqliteStore& store, const std::string& album_id,
                         const std::string& parent_id) {
  // The result has two layers: a store error on the outside and, inside, either a refusal or an
  // album id. No check for a followed album is made before the call, as the refusals come back
  // from the move itself.
  auto moved = core::move_album(store, album_id, parent_id);
  if (!moved) return command_failure(moved.error().message);
  if (auto* refusal = std::get_if<core::AlbumMoveRefusal>(&*moved)) return command_failure(move_refusal_text(*refusal));
  // The string can be read without a test because the refusal returned above. The id comes from
  // the move's result and not from album_id, so the move decides which album is published again.
  state.vault->neighbours->republish_own_live_album(std::get<std::string>(*moved));
  return null_answer();
}

}  // namespace

CommandFuture rename_shared_album(CommandEnv env, CommandArgs args) {
  return run_edit(std::move(env), args, "albumId", "name", rename);
}

CommandFuture add_file_to_album(CommandEnv env, CommandArgs args) {
  return run_edit(std::move(env), args, "cid", "albumId", add_file);
}

CommandFuture remove_file_from_album(CommandEnv env, CommandArgs args) {
  return run_edit(std::move(env), args, "cid", "albumId", remove_file);
}

// An album is moved by naming its new parent; both arguments have to be present.
CommandFuture set_album_parent(CommandEnv env, CommandArgs args) {
  return run_edit(std::move(env), args, "albumId", "parentId", set_parent);
}

}  // namespace corvetail::app
