#pragma once
// Fetching the blocklist: once 60 s after start, then 86,400 s after each pass ends, the node
// asks the sources it trusts for a blocklist document and keeps each source's list apart.
//
// Nerve nodes are announced by anyone on Nostr and found by anyone's identify, and a plain
// http answer can be rewritten on its way, so not every Nerve node the node knows is a source.
// The trusted ones, in order and each once: the setting "content_filter:blocklist_url" as
// written; then the discovered Nerve nodes' HTTP APIs and the lines of "nerve_nodes.txt" (both
// with "/blocklist.json" appended) that either the user named in Ajustes or are reached over
// https, whose certificate the HTTP client checks. The others are not asked.
//
// A source's document replaces that source's list whole, so what it no longer lists goes; one
// that is refused (unreadable, over 32 MiB or over 100,000 entries) or not fetched leaves the
// source's list as it was. The lists of sources that are no longer trusted are dropped at the
// start of each pass. After a pass that changed the lists the in-memory filter is filled
// again, so changes count at once; after one that stored entries the stored media are scanned,
// which flags files and never deletes them.
//
//   p2p::spawn(io, p2p::boxed(fetch_blocklist_task(timers, parts)));
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/runtime/http_get.hpp"
#include "app/state/media/content_filter.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

inline constexpr std::size_t kBlocklistMaxBytes = std::size_t{32} << 20;
/// Entries one source may list: what a single source can make the node refuse.
inline constexpr std::size_t kBlocklistMaxEntries = 100'000;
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

/// The addresses a pass knows of, split by trust.
struct BlocklistSources {
  std::vector<std::string> trusted;      // asked, in order, each once
  std::vector<std::string> passed_over;  // neither named by the user nor reached over https
  bool operator==(const BlocklistSources&) const = default;
};

/// `named`: the "nerve_nodes.txt" lines the user named (named_nerves.hpp). An address known
/// from several places is trusted when one of them trusts it.
BlocklistSources blocklist_sources(const std::optional<std::string>& configured,
                                   const std::vector<std::string>& discovered,
                                   const std::vector<std::string>& file_lines, const std::set<std::string>& named);

struct BlocklistPass {
  std::size_t addresses = 0;  // trusted addresses asked
  std::size_t loaded = 0;     // addresses whose document was stored
  std::uint64_t total = 0;    // entries stored
  std::uint64_t dropped = 0;  // entries of sources no longer trusted, removed
  bool operator==(const BlocklistPass&) const = default;
};

p2p::Task<BlocklistPass> run_blocklist_pass(BlocklistFetchParts parts);

/// Never ends.
p2p::Task<void> fetch_blocklist_task(std::shared_ptr<p2p::TimerSource> timers, BlocklistFetchParts parts);

/// `http_get` with the blocklist's limits.
BlocklistGet blocklist_http_get();

}  // namespace corvetail::app
