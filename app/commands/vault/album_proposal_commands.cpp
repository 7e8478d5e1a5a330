// Proposals to a live album's author: a follower proposes files of the vault through the
// group the album travels in; only the author's node accepts them (they join the album, a new
// version is published, the files are fetched one by one in the background) or discards them
// (a mark that follows the account to its other devices).
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <set>

#include "app/commands/media/on_demand/on_demand_fetch.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/commands/vault/vault_command_support.hpp"
#include "app/commands/vault/vault_commands.hpp"
#include "app/state/open_account.hpp"
#include "app/vault/live/album_proposal.hpp"
#include "app/vault/live/live_album_neighbours.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/foreign_claims.hpp"
#include "core/store/live_album_state.hpp"
#include "core/store/settings.hpp"
#include "core/store/vault_files.hpp"
#include "core/store/vault_media_lists.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

// The proposal's message id follows the prefix, so discarding "m1" stores the setting
// "album-proposal:discarded:m1".
constexpr std::string_view kDiscardedPrefix = "album-proposal:discarded:";

// Turns an expected value into a command's answer: the error text becomes the failure, the value
// becomes JSON.
template <class T>
CommandAnswer proposal_answer(const tl::expected<T, std::string>& result) {
  if (!result) return command_failure(result.error());
  return json_answer(*result);
}

// The four keys each file must carry; others are ignored.
tl::expected<std::vector<LiveAlbumProposalFile>, std::string> proposal_files(const CommandArgs& args) {
  // The result holds a pointer to the JSON value, hence the double dereference below; the list is
  // read in place and only the accepted fields are copied.
  auto value = args.value("files");
  if (!value) return tl::unexpected(value.error());
  const nlohmann::json& files = **value;
  if (!files.is_array()) return tl::unexpected(std::string("Argumento inválido: files"));
  std::vector<LiveAlbumProposalFile> out;
  for (const auto& file : files) {
    // The order of the tests matters: reading a missing key of a const JSON object with [] is not
    // allowed, so contains has to come before each access. The size must be a JSON integer; 12.5
    // and "12" are both refused.
    const bool whole = file.is_object() && file.contains("cid") && file["cid"].is_string() && file.contains("filename") &&
                       file["filename"].is_string() && file.contains("mime_type") && file["mime_type"].is_string() &&
                       file.contains("size") && file["size"].is_number_integer();
    // One bad entry refuses the whole list, so a caller never works on part of a proposal. An
    // empty array passes and gives an empty list.
    if (!whole) return tl::unexpected(std::string("Argumento inválido: files"));
    out.push_back({file["cid"].get<std::string>(), file["filename"].get<std::string>(),
                   file["mime_type"].get<std::string>(), file["size"].get<std::int64_t>()});
  }
  return out;
}

// Checks that the album is followed, finds the group to send through, then describes the chosen
// files from the vault's own rows rather than from the caller's arguments. Publication comes last,
// so every refusal before it leaves nothing sent.
CommandAnswer propose(const AppState& state, const std::string& album_id, const std::vector<std::string>& cids,
                      const std::optional<std::string>& group) {
  auto account = open_account(state);
  if (!account) return command_failure(account.error());
  core::SqliteStore& store = *account->store;
  auto live = core::get_album_live_state(store, album_id);
  // The outer test is a failed read, the inner one an album with no live state; they are answered
  // with different messages.
  if (!live) return command_failure(live.error().message);
  if (!*live) return command_failure("Álbum no encontrado");
  if ((*live)->live_kind != "foreign") return command_failure("Sólo se propone a álbumes que sigues (importados vivos)");
  // A group named by the caller wins; an absent or empty one falls back to the origin group stored
  // with the album. That may be empty too, which is why the result is tested again.
  const std::string group_id = group && !group->empty() ? *group : (*live)->live_origin_group;
  if (group_id.empty()) return command_failure("No sé por qué grupo viaja este álbum: propón desde el grupo donde vive");
  // The set drops repeats and the loop drops empty ids: "b", "", "a", "b" becomes "a", "b". A
  // selection of nothing but empty ids is therefore refused as empty.
  std::set<std::string> distinct;
  for (const auto& cid : cids) {
    if (!cid.empty()) distinct.insert(cid);
  }
  if (distinct.empty()) return command_failure("Selección vacía");
  // Ids without a row in the vault are left out without an error. Of three ids with two rows, two
  // files are proposed; only when none has a row is the proposal refused.
  auto rows = core::get_shared_files_by_cids(store, {distinct.begin(), distinct.end()});
  if (!rows) return command_failure(rows.error().message);
  std::vector<LiveAlbumProposalFile> files;
  for (const auto& row : *rows) files.push_back({row.cid, row.filename, row.mime_type, row.size});
  if (files.empty()) return command_failure("Esos archivos no están en tu baúl");
  return proposal_answer(publish_album_proposal(state, group_id, (*live)->live_pubkey, (*live)->live_d, files));
}

// The accepted files, fetched one after the other; each outcome is left to the fetch.
p2p::Task<void> fetch_accepted_files(MediaFetchContext context, std::vector<std::string> cids,
                                     std::optional<std::string> proposer) {
  // The parameters are taken by value because the coroutine is spawned and goes on after accept
  // has returned. Without an account for fetching it ends at once, and the acceptance stands.
  auto account = fetch_account(context.state);
  if (!account) co_return;
  for (const auto& cid : cids) {
    auto outcome = start_fetch_on_demand(context, *account, cid, proposer, FetchOrigin::Batch);
    // Only a plan has work left to await; with any other outcome the loop moves on to the next
    // cid. Awaiting inside the loop is what keeps the fetches one at a time.
    if (auto* plan = std::get_if<FetchOnDemandPlan>(&outcome)) {
      auto fetching = fetch_on_demand_task(context, std::move(*plan));
      co_await std::move(fetching);
    }
  }
}

// The caller must hold the author's key and the album must still be an own live one. The files are
// then stored and linked, their keys claimed, the fetches started and the new version published.
// Here d is used directly as the local album id, in the state lookup, the links, the claims and
// the republication.
CommandAnswer accept(const CommandEnv& env, const std::string& pubkey, const std::string& d,
                     const std::vector<LiveAlbumProposalFile>& files, const std::optional<std::string>& proposer) {
  const auto own = env.state.nostr.own_pubkey->get();
  // The empty test is needed apart from the comparison: with no own key set, an empty
  // manifestPubkey would otherwise compare equal.
  if (own.empty() || own != pubkey) return command_failure("Sólo el creador del álbum puede aceptar propuestas");
  auto account = open_account(env.state);
  if (!account) return command_failure(account.error());
  core::SqliteStore& store = *account->store;
  auto live = core::get_album_live_state(store, d);
  if (!live) return command_failure(live.error().message);
  if (!*live) return command_failure("Álbum no encontrado");
  // The key alone does not settle it, since an album made by this account may have stopped being
  // its live one; the stored kind decides.
  if ((*live)->live_kind != "own") return command_failure("El álbum ya no es vivo propio (¿lo bifurcaste?)");
  std::vector<std::string> cids;
  for (const auto& file : files) {
    (void)core::add_own_shared_file(store, file.cid, file.filename, file.mime_type, file.size);
    // Unlike the file's entry, the link is required: the new version is made from what the album
    // holds, so a failed link ends the command before anything is published.
    if (auto linked = core::add_file_to_album(store, file.cid, d); !linked) return command_failure(linked.error().message);
    cids.push_back(file.cid);
  }
  claim_album_keys(store, d, cids);
  // Without media commands the files are linked and published but not fetched. The spawned task
  // runs beside the command, which does not wait for any download.
  if (env.state.media_commands) {
    auto context = command_fetch_context(env.state, env.events);
    context.spawn(p2p::boxed(fetch_accepted_files(context, cids, proposer)));
  }
  // Comes after the links are stored so that the published version can include them. The callback
  // keeps its own copy of the events handle instead of referring to env.
  republish_own_live_album_now(env.state, d, [events = env.events](std::string_view event, const std::string& payload) {
    events->emit(event, payload);
  });
  spdlog::info("[LIVE-ALBUM] propuesta aceptada: +{} archivos al álbum {}", files.size(), utf8_prefix(d, 8));
  return null_answer();
}

}  // namespace

// The files are named by cid only; propose fills in their names, types and sizes from the store.
CommandFuture propose_album_addition(CommandEnv env, CommandArgs args) {
  auto album_id = args.text("albumId");
  if (!album_id) return ready_answer(command_failure(album_id.error()));
  auto cids = args.text_list("cids");
  if (!cids) return ready_answer(command_failure(cids.error()));
  auto group = args.optional_text("groupId");
  if (!group) return ready_answer(command_failure(group.error()));
  return run_blocking([state = env.state, album_id = std::move(*album_id), cids = std::move(*cids),
                       group = std::move(*group)] { return propose(state, album_id, cids, group); });
}

// Takes the group, the author's key and complete file entries from the arguments and hands them
// straight to the publication. Unlike propose_album_addition it needs no local album and no vault
// rows.
CommandFuture send_album_proposal(CommandEnv env, CommandArgs args) {
  auto group = args.text("groupId");
  if (!group) return ready_answer(command_failure(group.error()));
  auto pubkey = args.text("manifestPubkey");
  if (!pubkey) return ready_answer(command_failure(pubkey.error()));
  auto d = args.text("manifestD");
  if (!d) return ready_answer(command_failure(d.error()));
  auto files = proposal_files(args);
  if (!files) return ready_answer(command_failure(files.error()));
  return run_blocking([state = env.state, group = std::move(*group), pubkey = std::move(*pubkey), d = std::move(*d),
                       files = std::move(*files)] {
    return proposal_answer(publish_album_proposal(state, group, pubkey, d, files));
  });
}

// The whole env is captured, not just its state, because accept also needs the events for the
// fetches and the republication.
CommandFuture accept_album_proposal(CommandEnv env, CommandArgs args) {
  auto pubkey = args.text("manifestPubkey");
  if (!pubkey) return ready_answer(command_failure(pubkey.error()));
  auto d = args.text("manifestD");
  if (!d) return ready_answer(command_failure(d.error()));
  auto files = proposal_files(args);
  if (!files) return ready_answer(command_failure(files.error()));
  auto proposer = args.optional_text("proposer");
  if (!proposer) return ready_answer(command_failure(proposer.error()));
  return run_blocking([env, pubkey = std::move(*pubkey), d = std::move(*d), files = std::move(*files),
                       proposer = std::move(*proposer)] { return accept(env, pubkey, d, files, proposer); });
}

CommandFuture discard_album_proposal(CommandEnv env, CommandArgs args) {
  auto id = args.text("proposalMsgId");
  if (!id) return ready_answer(command_failure(id.error()));
  return run_blocking([state = env.state, id = std::move(*id)]() -> CommandAnswer {
    // Only the store is needed here, so it is taken from its cell; a null one means the account is
    // not ready yet.
    auto store = state.store_cell->get();
    if (!store) return command_failure(kAccountNotReady);
    if (auto marked = core::set_config(*store, std::string(kDiscardedPrefix) + id, "1"); !marked) {
      return command_failure(marked.error().message);
    }
    // The claim follows the stored mark, so a mark that failed to store is never claimed. For "m1"
    // the claimed key is "mod/disc/m1".
    core::claim_foreign_key(*store, "mod/disc/" + id);
    return null_answer();
  });
}

// Gives the ids alone, without the setting prefix handling showing to the caller; with nothing
// discarded the answer is an empty array.
CommandFuture get_discarded_proposals(CommandEnv env, CommandArgs) {
  return run_blocking([state = env.state]() -> CommandAnswer {
    auto store = state.store_cell->get();
    if (!store) return command_failure(kAccountNotReady);
    auto ids = core::list_discarded_album_proposals(*store);
    if (!ids) return command_failure(ids.error().message);
    return json_answer(std::vector<std::string>(ids->begin(), ids->end()));
  });
}

}  // namespace corvetail::app
