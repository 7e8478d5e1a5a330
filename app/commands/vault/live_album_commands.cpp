// The live-album commands: publishing the next version of an own live album, the own Nostr
// key, turning a followed album into an own one, reading an author's newest version and
// bringing a followed album to it, and sending an album into a group as an album card.
#include <spdlog/spdlog.h>

#include "app/commands/media/on_demand/on_demand_fetch.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/commands/vault/vault_command_support.hpp"
#include "app/commands/vault/vault_commands.hpp"
#include "app/state/open_account.hpp"
#include "app/vault/cards/album_card_publication.hpp"
#include "app/vault/live/live_album_follow.hpp"
#include "app/vault/live/live_album_publication.hpp"
#include "core/store/followed_albums.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

// Gives the commands below one form of answer: the error text as a failure, the value as JSON.
template <class T>
CommandAnswer answer_of(const tl::expected<T, std::string>& result) {
  if (!result) return command_failure(result.error());
  return json_answer(*result);
}

// A manifest that is not here is asked for the way a rescue fetch is, beside the command.
FetchMissingManifest rescue_fetch(const CommandEnv& env) {
  // Without media commands the callback is left empty, and the reading or syncing goes ahead with
  // no way to ask for the manifest.
  if (!env.state.media_commands) return {};
  // The context is captured by value because the callback is used later, on the blocking pool,
  // when env of the command is gone.
  return [context = command_fetch_context(env.state, env.events)](const std::string& cid) {
    fetch_media_on_demand(context, cid, std::nullopt, FetchOrigin::Rescue);
  };
}

}  // namespace

// Publishes at once and answers with the result, whereas the album edits only ask the vault's
// neighbours for a republication.
CommandFuture publish_live_album_version(CommandEnv env, CommandArgs args) {
  auto album_id = args.text("albumId");
  if (!album_id) return ready_answer(command_failure(album_id.error()));
  return run_blocking([state = env.state, album_id = std::move(*album_id)] {
    return answer_of(publish_live_version(state, album_id));
  });
}

// The key is read from memory, so the answer is ready without the blocking pool and without an
// open account.
CommandFuture get_own_nostr_pubkey(CommandEnv env, CommandArgs) {
  return ready_answer(json_answer(env.state.nostr.own_pubkey->get()));
}

CommandFuture capture_live_album(CommandEnv env, CommandArgs args) {
  auto album_id = args.text("albumId");
  if (!album_id) return ready_answer(command_failure(album_id.error()));
  return run_blocking([state = env.state, album_id = std::move(*album_id)]() -> CommandAnswer {
    auto account = open_account(state);
    if (!account) return command_failure(account.error());
    // The capture gives back the id of the own album, and everything after it uses that id.
    auto captured = core::capture_followed_album(*account->store, album_id);
    if (!captured) return command_failure(captured.error());
    // The claims cover the captured album and the albums below it; they are made only once the
    // capture is stored.
    claim_album_tree_keys(*account->store, *captured);
    spdlog::info("[LIVE-ALBUM] captura de {} -> álbum propio {}", utf8_prefix(album_id, 8), utf8_prefix(*captured, 8));
    return json_answer(*captured);
  });
}

// Looks an album up by its author's key and d, so it needs no local album id. The fetch callback
// is built while env is still here and moves into the closure.
CommandFuture fetch_live_album(CommandEnv env, CommandArgs args) {
  auto pubkey = args.text("pubkey");
  if (!pubkey) return ready_answer(command_failure(pubkey.error()));
  auto d = args.text("d");
  if (!d) return ready_answer(command_failure(d.error()));
  return run_blocking([state = env.state, pubkey = std::move(*pubkey), d = std::move(*d),
                       fetch = rescue_fetch(env)]() -> CommandAnswer {
    auto resolved = resolve_live_album(state, pubkey, d, fetch);
    // A failed resolution is not answered as a command failure: it becomes an empty optional, and
    // fetch_live_album_answer decides what the caller sees. The error text is dropped here.
    return fetch_live_album_answer(resolved ? std::optional(resolved->answer) : std::nullopt);
  });
}

// Starts from a local album id, unlike fetch_live_album, and answers a failure with its text.
CommandFuture sync_live_album(CommandEnv env, CommandArgs args) {
  auto album_id = args.text("albumId");
  if (!album_id) return ready_answer(command_failure(album_id.error()));
  return run_blocking([state = env.state, album_id = std::move(*album_id), fetch = rescue_fetch(env)] {
    return answer_of(sync_live_album_now(state, album_id, fetch));
  });
}

CommandFuture send_album_to_group(CommandEnv env, CommandArgs args) {
  auto album_id = args.text("albumId");
  if (!album_id) return ready_answer(command_failure(album_id.error()));
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  // The result has two layers: an argument that cannot be read is a failure, while an absent one
  // is an empty optional that becomes false below. A card is therefore live only when the caller
  // asks for it.
  auto live = args.optional_boolean("live");
  if (!live) return ready_answer(command_failure(live.error()));
  return run_blocking([state = env.state, album_id = std::move(*album_id), group_id = std::move(*group_id),
                       live = live->value_or(false)] {
    return answer_of(publish_album_card(state, album_id, group_id, live));
  });
}

}  // namespace corvetail::app
