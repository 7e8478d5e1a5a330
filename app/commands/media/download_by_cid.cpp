#include "app/commands/media/download_by_cid.hpp"

#include <spdlog/spdlog.h>

#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/media/download_control_commands.hpp"
#include "app/commands/media/on_demand/on_demand_fetch.hpp"
#include "app/commands/media/stored_object_files.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/scheduler_cid.hpp"
#include "app/network_queues/queue_command.hpp"
#include "app/program/log_text.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/state/media/media_command_state.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/foreign_claims.hpp"
#include "core/store/vault_files.hpp"

namespace corvetail::app {
namespace {

using swarm_task::truncate_utf8;

/// The vault entry: named by its content id, of no group, not the user's own.
void enter_in_vault(core::SqliteStore& store, const std::string& cid, const std::string& mime, std::uint64_t size) {
  (void)core::add_shared_file(store, cid, cid, mime, static_cast<std::int64_t>(size), "", false);
  core::claim_foreign_key(store, "vault/file/" + cid);
}

/// Enters a local object; false when it is not in the media folder or its "_shared".
bool enter_if_local(core::SqliteStore& store, const std::filesystem::path& data_folder, const std::string& cid) {
  const auto places = object_places(store, data_folder, account_media_root(store, data_folder), cid);
  const core::MediaLookup lookup{data_folder, places.media_root, cid, places.relative_path};
  if (!core::media_exists(lookup)) return false;
  auto size = core::media_file_size(lookup);
  enter_in_vault(store, cid, core::read_media_mime(lookup), size ? *size : 0);
  return true;
}

/// The peer's META answer, or none (an error, a closed reply, or a size of 0).
p2p::Task<std::optional<core::MediaV2Meta>> ask_meta(SwarmCommandSender commands, std::string cid, p2p::PeerId peer) {
  auto [reply, answer] = p2p::oneshot<Result<core::MediaV2Meta>>();
  auto queued = queue_command(std::move(commands), SwarmCommand{command::RequestMediaChunk{cid, peer, std::move(reply)}});
  if (co_await std::move(queued) != SendOutcome::Sent) co_return std::nullopt;
  auto got = co_await std::move(answer);
  if (!got || !*got || (*got)->size == 0) co_return std::nullopt;
  co_return **got;
}

p2p::Task<CommandAnswer> download(CommandEnv env, std::string cid) {
  auto account = fetch_account(env.state);
  if (!account) co_return command_failure(kStillStarting);
  auto checking = on_blocking_pool<bool>(
      [account = *account, cid] { return enter_if_local(*account.store, account.data_folder, cid); }, false);
  if (co_await std::move(checking)) co_return null_answer();
  downloads::asked_by_user(*env.state.downloads, cid);
  auto listing = env.state.connected_peers();
  auto peers = co_await std::move(listing);
  if (peers.empty()) co_return command_failure(kNoPeersConnected);
  command_fetch_context(env.state, env.events).spawn(p2p::boxed(share_download_task(env, cid, std::move(peers))));
  co_return null_answer();
}

}  // namespace

std::span<const CommandEntry> download_by_cid_commands() {
  static constexpr CommandEntry kTable[] = {
      {"download_by_cid", download_by_cid},
  };
  return kTable;
}

p2p::Task<void> share_download_task(CommandEnv env, std::string cid, std::vector<p2p::PeerId> peers) {
  const std::string_view short_cid = truncate_utf8(cid, 16);
  for (const auto& peer : peers) {
    auto asking = ask_meta(env.state.swarm_tx, cid, peer);
    const auto meta = co_await std::move(asking);
    if (!meta) continue;
    if (meta->size > kLargeObjectBytes) {
      spdlog::info("[SHARE] Peer {} has large CID {} ({} bytes), enqueuing V2", peer.to_base58(), short_cid, meta->size);
      env.state.media_commands->lanes()->background(LaneRequest{peer, cid});
    } else {
      spdlog::info("[SHARE] Peer {} has small CID {} ({} bytes), V1 atomic", peer.to_base58(), short_cid, meta->size);
      auto broadcasting = env.state.request_media_from_all(cid);
      co_await std::move(broadcasting);
    }
    auto entering = on_blocking_pool<bool>(
        [store = env.state.store_cell->get(), cid, mime = meta->mime, size = meta->size] {
          if (store) enter_in_vault(*store, cid, mime, size);
          return true;
        },
        false);
    co_await std::move(entering);
    co_return;
  }
  spdlog::warn("[SHARE] No peer has CID {}", short_cid);
  env.events->emit("share-download-error", to_json(cid));
}

CommandFuture download_by_cid(CommandEnv env, CommandArgs args) {
  auto cid = args.text("cid");
  if (!cid) return ready_answer(command_failure(cid.error()));
  if (!downloads::is_scheduler_cid(*cid)) return ready_answer(command_failure(kInvalidMediaId));
  return p2p::boxed(download(std::move(env), std::move(*cid)));
}

}  // namespace corvetail::app
