#pragma once
// Fetching the blocklist: once 60 s after start, then 86,400 s after each pass ends, the node
// asks every address it knows for a blocklist document and stores what it gets. The addresses,
// in order and each once: the setting "content_filter:blocklist_url" as written, then every
// discovered Nerve node's HTTP API, then every line of "nerve_nodes.txt" (both with
// "/blocklist.json" appended). Each document goes into the store whole or not at all; after a
// pass that stored entries the stored media are scanned and the in-memory filter is filled again,
// so new entries count at once. Documents over 32 MiB are refused.
//
//   p2p::spawn(io, p2p::boxed(fetch_blocklist_task(timers, parts)));
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/content_filter/content_filter.hpp"
#include "app/periodic_tasks/http_get.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

inline constexpr std::size_t kBlocklistMaxBytes = std::size_t{32} << 20;
inline constexpr std::chrono::seconds kBlocklistFirstPass{60};
inline constexpr std::chrono::seconds kBlocklistEvery{86'400};

/// The GET of one address (the real one: `http_get` with a 15 s limit and the size cap).
using BlocklistGet = std::function<p2p::BoxFuture<Result<HttpAnswer>>(std::string url)>;

struct BlocklistFetchParts {
  core::SqliteStorePtr store;
  std::filesystem::path account_folder;
  ContentFilterPtr filter;
  /// The HTTP API addresses of the Nerve nodes discovered in this run.
  std::function<std::vector<std::string>()> discovered_nerves;
  BlocklistGet get;
};

/// The addresses of one pass, in order, each once.
std::vector<std::string> blocklist_addresses(const std::optional<std::string>& configured,
                                             const std::vector<std::string>& discovered,
                                             const std::vector<std::string>& file_lines);

struct BlocklistPass {
  std::size_t addresses = 0;
  std::size_t loaded = 0;    // addresses whose document was stored
  std::uint64_t total = 0;   // entries stored
  bool operator==(const BlocklistPass&) const = default;
};

p2p::Task<BlocklistPass> run_blocklist_pass(BlocklistFetchParts parts);

/// Never ends.
p2p::Task<void> fetch_blocklist_task(std::shared_ptr<p2p::TimerSource> timers, BlocklistFetchParts parts);

/// `http_get` with the blocklist's limits.
BlocklistGet blocklist_http_get();

}  // namespace corvetail::app
