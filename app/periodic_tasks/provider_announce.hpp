#pragma once
// Half a minute after the network starts, the node announces itself in the hash table as a
// provider of every media object it holds on disk, so other peers find it as a source. Private
// chats' media is never announced; missing and empty files are skipped. One pass per start,
// 2 s between announcements.
//
//   spawn(io, boxed(provider_announce_task(timers, store, account, provide)));
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/network_queues/command_call.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

struct AnnounceCandidates {
  /// Content ids the account lists, before any filter.
  std::size_t listed = 0;
  /// (content id, object file) of those outside private chats whose file exists.
  std::vector<std::pair<std::string, std::filesystem::path>> kept{};
};

/// Blocking. When the private chats cannot be read nothing is kept (a warning says so).
Result<AnnounceCandidates> announce_candidates(core::SqliteStore& store, const std::filesystem::path& account);

/// Queues the start of providing one content id, waiting for room; a closed queue loses it.
using ProvideMedia = std::function<p2p::BoxFuture<SendOutcome>(std::string cid)>;

p2p::Task<void> provider_announce_task(std::shared_ptr<p2p::TimerSource> timers, core::SqliteStorePtr store,
                                       std::filesystem::path account, ProvideMedia provide);

}  // namespace corvetail::app
