#include "app/periodic_tasks/provider_announce.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <system_error>
#include <unordered_map>

#include "app/runtime/blocking_pool.hpp"
#include "app/swarm_task/messages/media_files.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_cids.hpp"
#include "core/store/media_index.hpp"

namespace corvetail::app {
namespace {

constexpr auto kFirstDelay = std::chrono::seconds(30);
constexpr auto kBetweenAnnouncements = std::chrono::seconds(2);
constexpr auto kSlowFilter = std::chrono::milliseconds(250);

/// A file that cannot be read, or holds nothing, is not worth pointing peers at.
bool worth_announcing(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return !error && size > 0;
}

}  // namespace

Result<AnnounceCandidates> announce_candidates(core::SqliteStore& store, const std::filesystem::path& account) {
  auto listed = core::list_all_media_cids(store);
  if (!listed) return tl::unexpected(listed.error());
  AnnounceCandidates candidates{.listed = listed->size()};
  const auto excluded = core::private_chat_media_cids(store, *listed);
  const auto folder = swarm_task::media_folder(store, account);
  // Found as the media server finds what it serves: a sent or received file lives under its
  // folder and name, at the place the store recorded, not under its content id. The places are
  // read in one pass; an unreadable index leaves each object to its content id's name.
  std::unordered_map<std::string, std::string> recorded;
  if (auto places = core::list_media_paths(store)) recorded.insert(places->begin(), places->end());
  for (auto& cid : *listed) {
    if (excluded.contains(cid)) continue;
    const auto place = recorded.find(cid);
    auto file = core::locate_media_file(
        {account, folder, cid, place != recorded.end() ? std::optional<std::string>(place->second) : std::nullopt});
    if (file) candidates.kept.emplace_back(std::move(cid), std::move(*file));
  }
  return candidates;
}

p2p::Task<void> provider_announce_task(std::shared_ptr<p2p::TimerSource> timers, core::SqliteStorePtr store,
                                       std::filesystem::path account, ProvideMedia provide) {
  co_await timers->sleep(kFirstDelay);
  const auto began = timers->now();
  // Futures are named before they are awaited: GCC 12 destroys some temporaries of an await
  // expression twice.
  auto filtering = on_blocking_pool<Result<AnnounceCandidates>>(
      [store, account] { return announce_candidates(*store, account); },
      tl::unexpected(Error{"el filtrado del anuncio terminó sin respuesta"}));
  auto candidates = co_await std::move(filtering);
  const auto took = timers->now() - began;
  if (!candidates) co_return;
  if (took >= kSlowFilter) {
    spdlog::info("[DISCO] filtrado del anuncio del arranque: {} CIDs, {} existentes, {} ms", candidates->listed,
                 candidates->kept.size(), std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  }
  if (candidates->listed == 0) co_return;
  std::size_t skipped = candidates->listed - candidates->kept.size();
  std::size_t announced = 0;
  for (auto& [cid, file] : candidates->kept) {
    if (!worth_announcing(file)) {
      ++skipped;
      continue;
    }
    auto queued = provide(std::move(cid));
    co_await std::move(queued);
    ++announced;
    co_await timers->sleep(kBetweenAnnouncements);
  }
  spdlog::info("[DHT] Bulk announce complete ({} announced, {} skipped empty/missing)", announced, skipped);
}

}  // namespace corvetail::app
