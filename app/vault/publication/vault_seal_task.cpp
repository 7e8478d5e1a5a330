#include "app/vault/publication/vault_seal_task.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

#include "app/media_send/provider_announcements.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/state/open_account.hpp"
#include "app/vault/cards/album_message_republish.hpp"
#include "app/vault/cards/album_message_round.hpp"
#include "app/vault/publication/vault_media_root.hpp"
#include "app/vault/publication/vault_reseal.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/live_album_state.hpp"
#include "core/store/media_cids.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "core/store/store_clock.hpp"
#include "core/store/vault_files.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstRound = 45s;
constexpr auto kBetweenRounds = 600s;
constexpr std::string_view kPendingPrefix = "vault-republish-pending:";
constexpr std::uint32_t kMostDeferrals = 3;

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
    if (auto published = state.vault->neighbours->republish_live_album(album); published) {
      (void)core::delete_config(store, std::string(kPendingPrefix) + album);
      spdlog::info("[VAULT-SEAL] álbum {} re-publicado con direcciones selladas", utf8_prefix(album, 8));
    } else {
      spdlog::warn("[VAULT-SEAL] re-publicación de {} pendiente: {}", utf8_prefix(album, 8), published.error().message);
    }
  }
}

// Whether this round re-seals: after a clean album-message pass, or when three rounds in a row
// put it off, so unrecorded albums delay the re-seal but never stop it.
bool reseal_now(VaultSealMemory& memory, bool pass_clean) {
  if (pass_clean || memory.deferrals >= kMostDeferrals) {
    memory.deferrals = 0;
    return true;
  }
  ++memory.deferrals;
  spdlog::info("[VAULT-SEAL] re-sellado aplazado a la vuelta siguiente: el apunte de los mensajes-álbum no acabó");
  return false;
}

// After the re-seal: the album messages it touched join the round, the own ones are refreshed,
// and what must be looked at again is carried to the next round.
void finish_album_messages(const AppState& state, const OpenAccount& account, VaultSealMemory& memory,
                           AlbumPassResult pass) {
  core::SqliteStore& store = *account.store;
  pass = collect_album_messages_after_reseal(store, account.identity->peer_id.to_bytes(), memory.watch,
                                             std::move(pass));
  AlbumMessageKeys carry = pass.undecided;
  AlbumMessageKeys retry;
  if (auto refreshed = refresh_own_album_messages(state, account, pass.own_messages, retry); refreshed) {
    carry.merge(retry);
  } else {
    spdlog::warn("[VAULT-SEAL] refresco de mensajes-álbum con error: {}", refreshed.error());
    for (const auto& message : pass.own_messages) carry.emplace(message.group_id, message.id);
  }
  flush_album_card_journal(memory.watch, store, pass.round_messages, std::move(carry));
}

// The blocking part of a round, in its order: the album-message pass, the checks, the re-seal,
// the pending re-publications, the own album messages refreshed to the re-sealed vault and the
// round's end; the content ids to announce.
std::vector<std::string> round_work(const AppState& state, VaultSealMemory& memory) {
  auto account = open_account(state);
  if (!account) return {};
  core::SqliteStore& store = *account->store;
  const Bytes own_peer_id = account->identity->peer_id.to_bytes();
  auto pass = run_album_message_pass(memory.watch, store, own_peer_id, core::store_now_seconds());
  if (auto checked = vault_seal_precheck(state); !checked) {
    spdlog::warn("[VAULT-SEAL] pasada con error: {}", checked.error());
  }
  std::vector<std::string> provide;
  if (reseal_now(memory, pass.clean)) {
    if (auto resealed = reseal_vault_files(state, *account); !resealed) {
      spdlog::warn("[VAULT-SEAL] pasada con error: {}", resealed.error());
    } else {
      provide = core::announceable_media_cids(store, std::move(resealed->provide));
    }
  }
  republish_pending(state, store);
  finish_album_messages(state, *account, memory, std::move(pass));
  return provide;
}

}  // namespace

tl::expected<void, std::string> vault_seal_precheck(const AppState& state) {
  auto account = open_account(state);
  if (!account) return tl::unexpected(account.error());
  core::SqliteStore& store = *account->store;
  if (auto unmarked = core::unmark_own_media_in_foreign_albums(store); !unmarked) {
    return tl::unexpected(unmarked.error().message);
  }
  const auto& data_folder = account->identity->account_folder;
  const auto media_root = vault_media_root(store, data_folder);
  auto live = core::list_own_live_albums(store);
  if (!live) return tl::unexpected(live.error().message);
  for (const auto& [album, cid] : *live) {
    auto relative = core::get_media_path(store, cid);
    if (core::locate_media_file(core::MediaLookup{data_folder, media_root, cid, relative ? *relative : std::nullopt})) {
      continue;
    }
    (void)core::set_config(store, std::string(kPendingPrefix) + album, "1");
    spdlog::warn("[VAULT-SEAL] manifiesto de {} ausente en disco — re-publicación encolada", utf8_prefix(album, 8));
  }
  return {};
}

p2p::Task<void> vault_seal_round(AppState state, std::shared_ptr<VaultSealMemory> memory) {
  // The futures are made before they are awaited: GCC 12 mishandles temporaries with
  // destructors inside a co_await expression.
  auto work = on_blocking_pool<std::vector<std::string>>([state, memory] { return round_work(state, *memory); }, {});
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
    std::shared_ptr<VaultSealMemory> memory;
    std::unique_ptr<p2p::Sleep> pause;
    std::optional<p2p::Task<void>> round{};
  };
  auto first = state.timers->sleep(kFirstRound);
  return p2p::make_future<void>([s = Rounds{std::move(state), std::make_shared<VaultSealMemory>(), std::move(first)}](p2p::Context& cx) mutable
                                -> p2p::Poll<void> {
    for (;;) {
      if (s.pause) {
        if (s.pause->poll(cx).is_pending()) return p2p::pending;
        s.pause.reset();
        s.round.emplace(vault_seal_round(s.state, s.memory));
      }
      if (s.round->poll(cx).is_pending()) return p2p::pending;
      s.round.reset();
      s.pause = s.state.timers->sleep(kBetweenRounds);
    }
  });
}

}  // namespace corvetail::app
