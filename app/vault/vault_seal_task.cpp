/*
 * Does its store and file work on a pool thread, while the task itself just waits on timers and
 * announces. The precheck and the re-publication do not call each other: they meet in the store,
 * where one writes a key per album and the other reads the keys back and deletes those that
 * succeeded. A failed precheck or re-seal is logged and the later steps still run.
 */
#include "app/vault/vault_seal_task.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

#include "app/commands/identity/open_account.hpp"
#include "app/media_send/provider_announcements.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/vault/vault_media_root.hpp"
#include "app/vault/vault_reseal.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/live_album_state.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "core/store/vault_files.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstRound = 45s;
constexpr auto kBetweenRounds = 600s;
constexpr std::string_view kPendingPrefix = "vault-republish-pending:";

// A store error gives an empty list, so the marks simply wait for the next round.
std::vector<std::string> pending_albums(core::SqliteStore& store) {
  std::vector<std::string> albums;
  auto pending = core::list_config_prefix(store, kPendingPrefix);
  if (!pending) {
    spdlog::warn("[VAULT-SEAL] re-publicación con error: {}", pending.error().message);
    return albums;
  }
  for (const auto& [key, value] : *pending) {
    std::string_view album = key;
    while (album.starts_with(kPendingPrefix)) album.remove_prefix(kPendingPrefix.size());
    albums.emplace_back(album);
  }
  return albums;
}

void republish_pending(const AppState& state, core::SqliteStore& store) {
  for (const auto& album : pending_albums(store)) {
    // The mark is deleted after the publication, not before: a stop between the two costs a
    // repeated publication instead of a lost one.
    if (auto published = state.vault->neighbours->republish_live_album(album); published) {
      (void)core::delete_config(store, std::string(kPendingPrefix) + album);
      spdlog::info("[VAULT-SEAL] álbum {} re-publicado con direcciones selladas", utf8_prefix(album, 8));
    } else {
      spdlog::warn("[VAULT-SEAL] re-publicación de {} pendiente: {}", utf8_prefix(album, 8), published.error().message);
    }
  }
}

// The blocking part of a round: the checks, the re-seal and the pending re-publications; the
// content ids to announce.
std::vector<std::string> round_work(const AppState& state) {
  // Without an open account the round does nothing and the next one tries again.
  auto account = open_account(state);
  if (!account) return {};
  // Runs before the re-publication below, so an album marked here is already handled in this
  // round.
  if (auto checked = vault_seal_precheck(state); !checked) {
    spdlog::warn("[VAULT-SEAL] pasada con error: {}", checked.error());
  }
  std::vector<std::string> provide;
  if (auto resealed = reseal_vault_files(state, *account); !resealed) {
    spdlog::warn("[VAULT-SEAL] pasada con error: {}", resealed.error());
  } else {
    provide = std::move(resealed->provide);
  }
  // Comes after the re-seal, so an album published now can carry the addresses just sealed. It
  // also runs when the re-seal failed.
  republish_pending(state, *account->store);
  return provide;
}

}  // namespace

tl::expected<void, std::string> vault_seal_precheck(const AppState& state) {
  auto account = open_account(state);
  if (!account) return tl::unexpected(account.error());
  core::SqliteStore& store = *account->store;
  // An error here ends the precheck before an album is looked at, so it queues nothing.
  if (auto unmarked = core::unmark_own_media_in_foreign_albums(store); !unmarked) {
    return tl::unexpected(unmarked.error().message);
  }
  const auto& data_folder = account->identity->account_folder;
  const auto media_root = vault_media_root(store, data_folder);
  auto live = core::list_own_live_albums(store);
  if (!live) return tl::unexpected(live.error().message);
  for (const auto& [album, cid] : *live) {
    // A store error counts as no known path; the lookup still has the id and both folders.
    auto relative = core::get_media_path(store, cid);
    if (core::locate_media_file(core::MediaLookup{data_folder, media_root, cid, relative ? *relative : std::nullopt})) {
      continue;
    }
    (void)core::set_config(store, std::string(kPendingPrefix) + album, "1");
    spdlog::warn("[VAULT-SEAL] manifiesto de {} ausente en disco — re-publicación encolada", utf8_prefix(album, 8));
  }
  return {};
}

p2p::Task<void> vault_seal_round(AppState state) {
  // The futures are made before they are awaited: GCC 12 mishandles temporaries with
  // destructors inside a co_await expression.
  auto work = on_blocking_pool<std::vector<std::string>>([state] { return round_work(state); }, {});
  auto provide = co_await std::move(work);
  if (provide.empty()) co_return;
  auto announcing = announce_providers(state.swarm_tx, std::move(provide));
  co_await std::move(announcing);
}

p2p::BoxFuture<void> vault_seal_task(AppState state) {
  // A plain state machine: a wait, then a round, for ever; the next wait starts when the round
  // has ended.
  struct Rounds {
    AppState state;
    // Set while waiting and null while a round runs: between polls, exactly one of pause and round
    // is set.
    std::unique_ptr<p2p::Sleep> pause;
    std::optional<p2p::Task<void>> round{};
  };
  // Taken before state is moved into Rounds on the next line.
  auto first = state.timers->sleep(kFirstRound);
  return p2p::make_future<void>([s = Rounds{std::move(state), std::move(first)}](p2p::Context& cx) mutable
                                -> p2p::Poll<void> {
    for (;;) {
      // A round or sleep made in this loop is polled in the same call; returning pending without
      // that first poll would leave nothing to wake the task.
      if (s.pause) {
        if (s.pause->poll(cx).is_pending()) return p2p::pending;
        s.pause.reset();
        s.round.emplace(vault_seal_round(s.state));
      }
      if (s.round->poll(cx).is_pending()) return p2p::pending;
      s.round.reset();
      s.pause = s.state.timers->sleep(kBetweenRounds);
    }
  });
}

}  // namespace corvetail::app
