#include "app/commands/media/on_demand/deferred_prefetch.hpp"

#include "app/commands/media/on_demand/prefetch.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/runtime/blocking_pool.hpp"

namespace corvetail::app {
namespace {

struct Taken {
  std::string cid;
  DeferredPrefetch entry;
};

/// Drops the expired entries and takes out at most two, in the map's order.
std::vector<Taken> take_due(DeferredPrefetches& deferred, p2p::Instant now) {
  std::lock_guard lock(deferred.mutex);
  std::erase_if(deferred.entries, [&](const auto& entry) { return now - entry.second.queued_at >= kDeferredLife; });
  std::vector<Taken> taken;
  while (!deferred.entries.empty() && taken.size() < kDeferredPerPass) {
    auto first = deferred.entries.begin();
    taken.push_back({first->first, first->second});
    deferred.entries.erase(first);
  }
  return taken;
}

/// What is left to do for an entry: nothing when the object is on disk, parked or left by a
/// storage clean-up for the user to open, nothing for a video's start already in its partial
/// download.
enum class Due : std::uint8_t { Nothing, HeadStart, Request };

Due due_for(const MediaFetchContext& context, const FetchAccount& account, const Taken& taken) {
  if (object_on_disk(*account.store, account.data_folder, taken.cid)) return Due::Nothing;
  if (context.state.downloads->park->park_state(taken.cid) || left_for_user(context, taken.cid)) return Due::Nothing;
  if (taken.entry.kind != kDeferredHeadStart) return Due::Request;
  return partial_start_ready(account.data_folder, taken.cid) ? Due::Nothing : Due::HeadStart;
}

}  // namespace

void defer_prefetch(const MediaFetchContext& context, std::int32_t kind, const std::string& cid,
                    std::optional<p2p::PeerId> hint) {
  auto& deferred = context.records().deferred;
  {
    std::lock_guard lock(deferred.mutex);
    deferred.entries.insert_or_assign(cid, DeferredPrefetch{std::move(hint), kind, context.now()});
  }
  if (deferred.worker_running.exchange(true)) return;
  context.spawn(p2p::boxed(run_deferred_prefetch_worker(context)));
}

p2p::Task<void> run_deferred_prefetch_worker(MediaFetchContext context) {
  for (;;) {
    auto resting = context.state.timers->sleep(kDeferredPass);
    co_await std::move(resting);
    if (foreground_active(context)) continue;
    auto account = fetch_account(context.state);
    if (!account) continue;
    for (auto& taken : take_due(context.records().deferred, context.now())) {
      auto judging = on_blocking_pool<Due>([context, account = *account, taken] { return due_for(context, account, taken); },
                                           Due::Nothing);
      const Due due = co_await std::move(judging);
      if (due == Due::HeadStart) request_head_start(context, taken.cid, taken.entry.hint, account->own);
      if (due != Due::Request) continue;
      auto requesting = prefetch_request(context, *account, taken.cid, taken.entry.hint);
      co_await std::move(requesting);
    }
  }
}

}  // namespace corvetail::app
