#include "app/content_filter/blocklist_fetch.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/content_filter/blocklist_document.hpp"
#include "app/content_filter/scan_existing_media.hpp"
#include "app/network_task/bootstrap_list.hpp"
#include "app/periodic_tasks/node_list_check.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "core/store/blocklist.hpp"
#include "core/store/settings.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

constexpr std::string_view kDocumentPath = "/blocklist.json";
constexpr std::chrono::seconds kRequestLimit{15};

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

void add_once(std::vector<std::string>& list, std::string address) {
  if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(std::move(address));
}

std::optional<std::string> configured_address(core::SqliteStore& store) {
  auto value = core::get_config(store, "content_filter:blocklist_url");
  if (!value || !*value || (*value)->empty()) return std::nullopt;
  return **value;
}

/// One address's document, stored; the entries written, or none when it brought nothing.
p2p::Task<std::optional<std::uint64_t>> load_from(BlocklistFetchParts parts, std::string address) {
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
  auto storing = on_blocking_pool<std::optional<std::uint64_t>>(
      [store = parts.store, address, entries = std::move(*entries)]() -> std::optional<std::uint64_t> {
        auto written = core::replace_remote_blocklist(*store, entries);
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

/// The end of a pass that loaded a source: its time, and when it stored entries, the filter
/// filled again and the stored media scanned.
bool finish_pass(const BlocklistFetchParts& parts, std::uint64_t total) {
  (void)core::set_config(*parts.store, "content_filter:last_update", std::to_string(core::store_now_seconds()));
  if (total == 0) return true;
  // New entries count from now on, not only from the next start.
  parts.filter->load_from_store(*parts.store);
  scan_existing_media(*parts.store, parts.account_folder);
  return true;
}

}  // namespace

std::vector<std::string> blocklist_addresses(const std::optional<std::string>& configured,
                                             const std::vector<std::string>& discovered,
                                             const std::vector<std::string>& file_lines) {
  std::vector<std::string> list;
  if (configured && !configured->empty()) list.push_back(*configured);
  for (const auto& api : discovered) {
    if (!api.empty()) add_once(list, without_trailing_slashes(api) + std::string(kDocumentPath));
  }
  for (const auto& line : file_lines) {
    const std::string base = line.size() < 4 || !line.starts_with("http") ? "http://" + line : without_trailing_slashes(line);
    add_once(list, base + std::string(kDocumentPath));
  }
  return list;
}

p2p::Task<BlocklistPass> run_blocklist_pass(BlocklistFetchParts parts) {
  BlocklistPass pass;
  const auto addresses = blocklist_addresses(configured_address(*parts.store), parts.discovered_nerves(),
                                             read_list_file(parts.account_folder / kNerveNodesFile));
  pass.addresses = addresses.size();
  if (addresses.empty()) {
    spdlog::debug("[CONTENT-FILTER] No nerve URLs found, skipping blocklist update");
    co_return pass;
  }
  spdlog::info("[CONTENT-FILTER] Fetching blocklist from {} nerve(s)", addresses.size());
  for (const auto& address : addresses) {
    auto loading = load_from(parts, address);
    auto written = co_await std::move(loading);
    if (!written) continue;
    pass.total += *written;
    ++pass.loaded;
  }
  if (pass.loaded == 0) co_return pass;
  spdlog::info("[CONTENT-FILTER] Blocklist update complete: {} entries from {}/{} nerves", pass.total, pass.loaded,
               pass.addresses);
  auto finishing = on_blocking_pool<bool>([parts, total = pass.total] { return finish_pass(parts, total); }, false);
  co_await std::move(finishing);
  co_return pass;
}

p2p::Task<void> fetch_blocklist_task(std::shared_ptr<p2p::TimerSource> timers, BlocklistFetchParts parts) {
  co_await timers->sleep(kBlocklistFirstPass);
  for (;;) {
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
