/*
 * Connects a node's media events to the backup, download and private chat code. A newly published
 * piece joins the watchlist, then the presence index; the Lethe registry then names its holders
 * and a push is spawned for each one kept. The outcome of a push comes back through a oneshot
 * channel whose receiver goes to the caller. Withdrawals and image previews are passed on with the
 * parts of the state they need. Steps that need the store open the account themselves and go
 * without it when that fails.
 */
#include "app/startup/node_media_neighbours.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

#include "app/downloads/download_parts.hpp"
#include "app/downloads/lethe/lethe_retraction.hpp"
#include "app/media_delete/retired_message_note.hpp"
#include "app/pchat/requests/pchat_image_preview.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "app/program/log_text.hpp"
#include "app/roles/backup_watchlist.hpp"
#include "app/roles/replication_exchanges.hpp"
#include "app/state/open_account.hpp"
#include "app/state/state.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

namespace {

// An upper bound: a piece with five holders gets three pushes, one with two holders gets two.
constexpr std::size_t kFirstCopies = 3;

// A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number; it
// becomes 0.
std::uint64_t neighbours_unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Only Accepted counts as a copy taken. The parameters are taken by value so that they live in the
// coroutine's frame after back_up_new_piece has returned.
p2p::Task<void> report_copy(p2p::BoxFuture<roles::PushResult> push, p2p::OneshotSender<bool> taken) {
  const auto result = co_await std::move(push);
  (void)taken.send(result == roles::PushResult::Accepted);
}

// Enters the piece into the presence index, so the census counts it as on disk from the start.
void note_piece_on_disk(const AppState& state, const NewPiece& piece) {
  auto open = open_account(state);
  bool found = false;
  if (open) {
    const auto& folder = open->identity->account_folder;
    auto custom = core::get_config(*open->store, "media:custom_path");
    const auto media_root = core::media_dir(folder, custom ? *custom : std::nullopt);
    // A store error while reading either path is flattened to "not set", so the check still runs.
    found = roles::check_piece_presence(*state.replication.presence, folder, media_root, piece.cid,
                                        core::get_media_path(*open->store, piece.cid).value_or(std::nullopt),
                                        state.timers->now());
  }
  // An account that could not be opened also ends here, as found is still false. The backup goes
  // on either way.
  if (!found) {
    spdlog::warn("[RESPALDO] {} recién publicada pero sin fichero resoluble en disco: no entra al índice de presencia",
                 swarm_task::truncate_utf8(piece.cid, 16));
  }
}

}  // namespace

// The first copies go to the nodes chosen for the piece now; the census keeps it at its target
// from then on.
std::vector<p2p::OneshotReceiver<bool>> NodeMediaNeighbours::back_up_new_piece(const AppState& state,
                                                                              const NewPiece& piece) {
  if (piece.cid.empty() || piece.size == 0) return {};
  state.replication.watchlist->merge({WatchedPiece{piece.cid, piece.mime, piece.size, true}});
  note_piece_on_disk(state, piece);
  const auto now_ms = neighbours_unix_now_ms();
  std::vector<p2p::PeerId> holders;
  // The holders are taken out inside use() and the pushes run after it. The registry is asked in
  // seconds and the push is given milliseconds: 5500 ms is 5 here.
  state.discovery.lethe_registry->use(
      [&](const swarm_task::LetheRegistry& registry) { holders = registry.holders(piece.cid, now_ms / 1000); });
  if (holders.size() > kFirstCopies) holders.erase(holders.begin() + kFirstCopies, holders.end());
  std::vector<p2p::OneshotReceiver<bool>> copies;
  for (auto& peer : holders) {
    // One channel per holder, so the returned receivers follow the holders' order.
    auto [taken, copy] = p2p::oneshot<bool>();
    auto push = roles::push_backup_notify(state.swarm_tx, state.timers, state.replication, emit_,
                                          roles::PushJob{piece.cid, piece.mime, std::move(peer), piece.size, true}, now_ms);
    state.downloads->spawner->spawn(p2p::boxed(report_copy(std::move(push), std::move(taken))));
    copies.push_back(std::move(copy));
  }
  return copies;
}

void NodeMediaNeighbours::pchat_image_preview(const AppState& state, const core::ChatMessage& message) {
  pchat::pchat_image_preview(state, message);
}

void NodeMediaNeighbours::apply_lethe_retraction(const AppState& state, const core::DeleteMediaSignal& signal,
                                                 const std::vector<std::string>& pieces) {
  auto open = open_account(state);
  if (!open) return;
  downloads::apply_lethe_retraction(*open->store, open->identity->account_folder, signal, pieces);
}

void NodeMediaNeighbours::note_retired_message(const AppState& state, const std::string& group_id,
                                               const std::string& message_id, const std::string& media_cid) {
  // Before the private chat's service runs there is no account state to note it in; the
  // withdrawal itself has gone out.
  if (!state.pchat_service) {
    spdlog::warn("[ACCT] no se pudo anotar un mensaje retirado: el estado de la cuenta aún no está abierto");
    return;
  }
  // The qualification is needed: inside this member the bare name would find the member itself.
  app::note_retired_message(state.pchat_service->account_replica(), group_id, message_id, media_cid);
}

}  // namespace corvetail::app
