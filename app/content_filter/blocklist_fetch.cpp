/*
 * Runs the endless cycle that refreshes the stored blocklists from the addresses the node trusts.
 * A pass first works out the sources and drops lists that no longer belong, then fetches, parses
 * and stores one document after another, and last refills the filter and scans media if something
 * changed. Store work is handed to the blocking pool; parsing and counting stay in the coroutines.
 * The counts decide the closing steps: `loaded` and `dropped` the refill, `total` the scan.
 */
#include "app/content_filter/blocklist_fetch.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

#include "app/content_filter/blocklist_document.hpp"
#include "app/content_filter/named_nerves.hpp"
#include "app/content_filter/scan_existing_media.hpp"
#include "app/node_lists/bootstrap_list.hpp"
#include "app/node_lists/nerve_urls.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/runtime/http_get.hpp"
#include "core/store/blocklist.hpp"
#include "core/store/settings.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

constexpr std::string_view kDocumentPath = "/blocklist.json";
constexpr std::chrono::seconds kRequestLimit{15};

// Leaves exactly one slash once kDocumentPath is appended: "host//" becomes "host", then
// "host/blocklist.json". Text made only of slashes ends up empty.
std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// The HTTP client refuses every other scheme and follows no redirect, so an https address is
// answered only by the host its certificate names.
bool over_verified_tls(std::string_view address) {
  constexpr std::string_view kScheme = "https://";
  // The length test comes first because std::equal reads as many characters of `address` as the
  // scheme has. It is strict, so a bare scheme is refused; only the address side is lowered, so an
  // upper-case scheme followed by a host matches too.
  return address.size() > kScheme.size() &&
         std::equal(kScheme.begin(), kScheme.end(), address.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

/// Adds the address once, in its first place; trusted when any mention of it is.
void add_once(std::vector<std::pair<std::string, bool>>& list, std::string address, bool trusted) {
  auto found = std::find_if(list.begin(), list.end(), [&](const auto& known) { return known.first == address; });
  if (found == list.end()) {
    list.emplace_back(std::move(address), trusted);
  } else {
    found->second = found->second || trusted;
  }
}

std::optional<std::string> configured_address(core::SqliteStore& store) {
  auto value = core::get_config(store, "content_filter:blocklist_url");
  // The read can fail, the setting can be unset, or it can be empty: all three mean no configured
  // address.
  if (!value || !*value || (*value)->empty()) return std::nullopt;
  return **value;
}

struct PassStart {
  BlocklistSources sources;
  std::uint64_t dropped = 0;
};

/// The pass's sources, and the lists of those no longer trusted dropped. Blocking.
PassStart start_pass(const BlocklistFetchParts& parts, const std::vector<std::string>& discovered) {
  PassStart start;
  start.sources = blocklist_sources(configured_address(*parts.store), discovered,
                                    read_list_file(parts.account_folder / kNerveNodesFile), named_nerves(*parts.store));
  // Needs the new trusted list, since that names the lists to keep. A failure is logged and leaves
  // start.dropped at 0, and the pass goes on to fetch.
  auto dropped = core::drop_other_blocklist_sources(*parts.store, start.sources.trusted);
  if (!dropped) {
    spdlog::warn("[CONTENT-FILTER] Failed to drop the lists of untrusted sources: {}", dropped.error().message);
  } else if (*dropped > 0) {
    spdlog::info("[CONTENT-FILTER] Dropped {} entries of sources no longer trusted", *dropped);
    start.dropped = *dropped;
  }
  if (!start.sources.passed_over.empty()) {
    spdlog::debug("[CONTENT-FILTER] {} Nerve address(es) not asked: neither named by the user nor https",
                  start.sources.passed_over.size());
  }
  return start;
}

/// One address's document, stored as that source's list; the entries written, or none when
/// it brought nothing.
p2p::Task<std::optional<std::uint64_t>> load_from(BlocklistFetchParts parts, std::string address) {
  // `parts` and `address` are by-value parameters, so the coroutine frame holds its own copies
  // across the suspensions.
  auto getting = parts.get(address);
  auto answer = co_await std::move(getting);
  if (!answer) {
    spdlog::debug("[CONTENT-FILTER] Failed to fetch {}: {}", address, answer.error().message);
    co_return std::nullopt;
  }
  if (answer->status < 200 || answer->status > 299) {
    spdlog::debug("[CONTENT-FILTER] {} returned HTTP {}", address, answer->status);
    co_return std::nullopt;
  }
  auto entries = parse_blocklist_document(utf8_lossy(as_bytes(answer->body)));
  if (!entries) {
    spdlog::debug("[CONTENT-FILTER] Failed to parse JSON from {}: {}", address, entries.error().message);
    co_return std::nullopt;
  }
  // Exactly 100,000 entries pass and 100,001 do not. Returning before the store is touched is what
  // keeps the source's earlier list.
  if (entries->size() > kBlocklistMaxEntries) {
    spdlog::warn("[CONTENT-FILTER] {} lists {} entries, more than the {} a source may list: its list stays as it was",
                 address, entries->size(), kBlocklistMaxEntries);
    co_return std::nullopt;
  }
  auto storing = on_blocking_pool<std::optional<std::uint64_t>>(
      [store = parts.store, address, entries = std::move(*entries)]() -> std::optional<std::uint64_t> {
        auto written = core::replace_source_blocklist(*store, address, entries);
        if (!written) {
          spdlog::warn("[CONTENT-FILTER] Failed to load batch from {}: {}", address, written.error().message);
          return std::nullopt;
        }
        spdlog::info("[CONTENT-FILTER] Loaded {} entries from {}", *written, address);
        return *written;
      },
      std::nullopt);
  co_return co_await std::move(storing);
}

/// The end of a pass: its time when it loaded a source; the filter filled again when the lists
/// changed, so changes count from now on and not only from the next start; the stored media
/// scanned when it stored entries. Blocking.
bool finish_pass(const BlocklistFetchParts& parts, const BlocklistPass& pass) {
  if (pass.loaded > 0) {
    (void)core::set_config(*parts.store, "content_filter:last_update", std::to_string(core::store_now_seconds()));
  }
  // Runs after the drops and replacements, so the filter is filled from the final lists of this
  // pass.
  if (pass.loaded > 0 || pass.dropped > 0) parts.filter->load_from_store(*parts.store);
  if (pass.total > 0) scan_existing_media(*parts.store, parts.account_folder);
  return true;
}

}  // namespace

BlocklistSources blocklist_sources(const std::optional<std::string>& configured,
                                   const std::vector<std::string>& discovered,
                                   const std::vector<std::string>& file_lines, const std::set<std::string>& named) {
  std::vector<std::pair<std::string, bool>> known;
  if (configured && !configured->empty()) known.emplace_back(*configured, true);
  for (const auto& api : discovered) {
    if (api.empty()) continue;
    auto address = without_trailing_slashes(api) + std::string(kDocumentPath);
    // Worked out before the call below, which moves `address` away.
    const bool trusted = over_verified_tls(address);
    add_once(known, std::move(address), trusted);
  }
  for (const auto& line : file_lines) {
    // A line without a scheme, such as "host:80", gets plain http, so it fails the TLS test and
    // needs `named` or another trusted mention of the same address.
    const std::string base = line.size() < 4 || !line.starts_with("http") ? "http://" + line : without_trailing_slashes(line);
    auto address = base + std::string(kDocumentPath);
    // The lookup uses the line as it stands in the file, since names are kept as written; a
    // trailing slash on one side only makes them differ.
    const bool trusted = named.contains(line) || over_verified_tls(address);
    add_once(known, std::move(address), trusted);
  }
  BlocklistSources sources;
  // Splits without reordering: A trusted, B not, C trusted gives trusted {A, C} and passed_over
  // {B}. The strings are moved out, so `known` is spent afterwards.
  for (auto& [address, trusted] : known) (trusted ? sources.trusted : sources.passed_over).push_back(std::move(address));
  return sources;
}

p2p::Task<BlocklistPass> run_blocklist_pass(BlocklistFetchParts parts) {
  BlocklistPass pass;
  // The discovered addresses are collected here, as the lambda is built, and travel to the pool
  // inside it.
  auto starting = on_blocking_pool<PassStart>(
      [parts, discovered = parts.discovered_nerves()] { return start_pass(parts, discovered); }, PassStart{});
  const auto start = co_await std::move(starting);
  const auto& addresses = start.sources.trusted;
  pass.addresses = addresses.size();
  pass.dropped = start.dropped;
  if (addresses.empty()) {
    spdlog::debug("[CONTENT-FILTER] No nerve URLs found, skipping blocklist update");
  } else {
    spdlog::info("[CONTENT-FILTER] Fetching blocklist from {} nerve(s)", addresses.size());
  }
  for (const auto& address : addresses) {
    auto loading = load_from(parts, address);
    auto written = co_await std::move(loading);
    // Tests for a value, not for a number above 0: a source that stored 0 entries still counts as
    // loaded, so the filter is refilled, but this source alone causes no scan. One that brought
    // nothing is skipped and the rest are still asked.
    if (!written) continue;
    pass.total += *written;
    ++pass.loaded;
  }
  if (pass.loaded > 0) {
    spdlog::info("[CONTENT-FILTER] Blocklist update complete: {} entries from {}/{} nerves", pass.total, pass.loaded,
                 pass.addresses);
  }
  if (pass.loaded == 0 && pass.dropped == 0) co_return pass;
  auto finishing = on_blocking_pool<bool>([parts, pass] { return finish_pass(parts, pass); }, false);
  co_await std::move(finishing);
  co_return pass;
}

p2p::Task<void> fetch_blocklist_task(std::shared_ptr<p2p::TimerSource> timers, BlocklistFetchParts parts) {
  co_await timers->sleep(kBlocklistFirstPass);
  for (;;) {
    // Each pass gets a copy of `parts`, which the next one needs again. Awaiting the pass before
    // the sleep keeps passes from overlapping.
    auto passing = run_blocklist_pass(parts);
    co_await std::move(passing);
    co_await timers->sleep(kBlocklistEvery);
  }
}

BlocklistGet blocklist_http_get() {
  return [](std::string url) {
    HttpGetOptions options;
    options.timeout = kRequestLimit;
    options.max_body = kBlocklistMaxBytes;
    return http_get(std::move(url), std::move(options));
  };
}

}  // namespace corvetail::app
