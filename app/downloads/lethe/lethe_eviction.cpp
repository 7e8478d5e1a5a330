/*
 * One pass works in two steps: rows outside the active shard go first, so the total read
 * afterwards counts what is left, and the least valuable fragments go only if that total is still
 * over the mark. A failed listing ends just the shard step, and the space step runs all the same.
 * The loop rereads settings and capacity before each pass and keeps no state of its own between
 * passes.
 */
#include "app/downloads/lethe/lethe_eviction.hpp"

#include <spdlog/spdlog.h>

#include <limits>

#include "app/downloads/lethe/lethe_fragment_files.hpp"
#include "core/media/lethe_shards.hpp"
#include "core/store/lethe_fragments.hpp"

namespace corvetail::app::downloads {
namespace {

std::string quoted_prefix_list(const std::vector<std::string>& prefixes) {
  std::string text = "[";
  for (const auto& prefix : prefixes) {
    // A length of 1 means only the opening bracket is there, so the first prefix gets no comma:
    // "ab" and "c" give ["ab", "c"].
    if (text.size() > 1) text += ", ";
    text += "\"" + prefix + "\"";
  }
  return text + "]";
}

/// The out-of-shard step: files first, then the rows.
void drop_out_of_shard(core::SqliteStore& store, const std::filesystem::path& data_folder,
                       const std::vector<std::string>& prefixes, std::uint8_t bits) {
  auto rows = core::list_lethe_fragment_shards(store);
  if (!rows) {
    spdlog::warn("[LETHE-EVICT] list_all failed: {}", rows.error().message);
    return;
  }
  std::vector<std::string> outside;
  for (const auto& row : *rows) {
    if (!in_lethe_shard(row.cid, prefixes, bits)) outside.push_back(row.cid);
  }
  if (outside.empty()) return;
  for (const auto& cid : outside) remove_lethe_fragment_files(data_folder, cid);
  (void)core::remove_lethe_fragments(store, outside);
  spdlog::info("[LETHE-EVICT] dropped {} out-of-shard fragments (active prefixes {}/{})", outside.size(),
               quoted_prefix_list(prefixes), bits);
}

constexpr std::uint64_t kMiB = 1u << 20;

}  // namespace

std::uint64_t lethe_high_water_mark(std::uint64_t capacity) {
  // Capacity 1000 gives a margin of 50 and a mark of 1050; under 20 the integer division leaves no
  // margin. The sum is tested by subtraction, since adding first could wrap round to a tiny mark.
  const auto margin = capacity / 20;
  return capacity > std::numeric_limits<std::uint64_t>::max() - margin ? std::numeric_limits<std::uint64_t>::max()
                                                                       : capacity + margin;
}

bool in_lethe_shard(std::string_view cid, const std::vector<std::string>& prefixes, std::uint8_t bits) {
  // Widths 1 to 3 count as no shard at all, so a pass at such a width drops nothing here.
  if (bits == 0 || prefixes.empty() || bits < 4) return true;
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& prefix) { return core::shard_prefix_matches(prefix, cid, bits); });
}

void run_lethe_eviction(core::SqliteStore& store, const std::filesystem::path& data_folder, std::uint64_t capacity,
                        const std::vector<std::string>& prefixes, std::uint8_t bits) {
  if (bits > 0 && !prefixes.empty()) drop_out_of_shard(store, data_folder, prefixes, bits);
  auto usage = core::get_lethe_usage(store);
  if (!usage) {
    spdlog::warn("[LETHE-EVICT] stats query failed: {}", usage.error().message);
    return;
  }
  // A negative total is raised to 0 first; cast as it stands it would become a huge number and set
  // off an eviction.
  const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(usage->total_size, 0));
  // The gap between mark and capacity keeps a store near its limit from evicting at each pass: at
  // capacity 1000 a total of 1050 stays, and 1051 is brought down to 1000, not to 1050.
  if (total <= lethe_high_water_mark(capacity)) return;
  // Rows go first here, their files after: a row whose file is already gone would be served as held.
  auto evicted = core::evict_lethe_fragments(store, capacity);
  if (!evicted) {
    spdlog::warn("[LETHE-EVICT] LRU failed: {}", evicted.error().message);
    return;
  }
  for (const auto& cid : *evicted) remove_lethe_fragment_files(data_folder, cid);
  if (!evicted->empty()) {
    // The used figure was read before the eviction.
    spdlog::info("[LETHE-EVICT] LRU removed {} fragments (used {}MB → cap {}MB bytes)", evicted->size(), total / kMiB,
                 capacity / kMiB);
  }
}

p2p::Task<void> lethe_eviction_loop(LetheEvictionParts parts) {
  for (;;) {
    auto pause = parts.timers->sleep(kLetheEvictionEvery);
    co_await std::move(pause);
    const auto settings = parts.settings->get();
    // Without a quota the capacity reads as 0 and the pass is skipped, which is why the quota can
    // be used unchecked further down.
    const auto capacity = parts.quota ? parts.quota->capacity_bytes() : 0;
    if (!settings.enabled || capacity == 0) continue;
    const auto prefixes = settings.shard_bits == 0 ? std::vector<std::string>{""} : settings.shard_prefixes;
    run_lethe_eviction(*parts.store, parts.data_folder, capacity, prefixes, settings.shard_bits);
    // If the total can't be read, the quota is told nothing in this round.
    if (auto usage = core::get_lethe_usage(*parts.store)) {
      parts.quota->reread_usage_after_eviction(static_cast<std::uint64_t>(std::max<std::int64_t>(usage->total_size, 0)));
    }
  }
}

}  // namespace corvetail::app::downloads
