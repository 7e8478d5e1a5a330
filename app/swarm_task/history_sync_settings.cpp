/*
 * Keeps per-group sync notes as text in the store's configuration table and judges whether a
 * peer's larger total is worth acting on. Gaps are stored per group and peer, saturated seconds as
 * one comma-separated list per group. The parsing, merging and judging functions touch no store;
 * the others read and write around them.
 */
#include "app/swarm_task/history_sync_settings.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <limits>
#include <set>

#include "core/store/settings.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::swarm_task {
namespace {

std::string saturated_key(std::string_view group_id) { return "hist:saturated:" + std::string(group_id); }

// On overflow the sign of `b` tells the direction: INT64_MAX - (-1) gives the maximum, INT64_MIN -
// 1 the minimum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

std::string preview_key(std::string_view group_id) { return "hist:preview:" + std::string(group_id); }

std::string gap_key(std::string_view group_id, const p2p::PeerId& peer) {
  return "hist:gap:" + std::string(group_id) + ":" + peer.to_base58();
}

// A failed read counts as present here and as not set in `config_key_set`, so the two are not
// interchangeable when the store has an error.
bool config_key_present(core::SqliteStore& store, const std::string& key) {
  auto value = core::get_config(store, key);
  return !value || value->has_value();
}

bool config_key_set(core::SqliteStore& store, const std::string& key) {
  auto value = core::get_config(store, key);
  return value && value->has_value();
}

// Accepts surrounding blanks and one leading plus: " +42\n" gives 42. "-1", "4x", "+" and numbers
// beyond 64 bits give nothing.
std::optional<std::uint64_t> parse_gap(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  // `from_chars` does not accept a plus sign itself.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> read_gap(core::SqliteStore& store, const std::string& group_id, const p2p::PeerId& peer) {
  const auto old_key = "hist:gap:" + group_id;
  // Reading also removes the older group-wide entry. If the delete fails, the key remains and the
  // next read tries again.
  if (auto old = core::get_config(store, old_key); old && *old && core::delete_config(store, old_key)) {
    spdlog::info("[SYNC] {}: la brecha de antes, una por grupo, no es la de ningún nerve: borrada", first_chars(group_id));
  }
  auto value = core::get_config(store, gap_key(group_id, peer));
  if (!value || !*value) return std::nullopt;
  return parse_gap(**value);
}

// Returns the new list, or nothing when there is nothing to write. With a limit of 3, "10,20,30"
// and 40 give "20,30,40", while 5 gives nothing because the smallest seconds are dropped first.
std::optional<std::string> merge_saturated_second(std::string_view list, std::int64_t second) {
  std::set<std::int64_t> seconds;
  // The bound includes the end so that the last part is read; parts that are not whole numbers are
  // skipped.
  for (std::size_t at = 0; at <= list.size();) {
    const auto comma = std::min(list.find(',', at), list.size());
    std::int64_t value = 0;
    const auto part = list.substr(at, comma - at);
    if (auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        error == std::errc() && end == part.data() + part.size()) {
      seconds.insert(value);
    }
    at = comma + 1;
  }
  if (!seconds.insert(second).second) return std::nullopt;
  while (seconds.size() > kSaturatedSecondsMax) seconds.erase(seconds.begin());
  if (!seconds.contains(second)) return std::nullopt;
  std::string text;
  for (auto value : seconds) text += (text.empty() ? "" : ",") + std::to_string(value);
  return text;
}

void update_group_sync_setting(core::SqliteStore& store, const std::string& group_id, std::int64_t second,
                               const p2p::PeerId& peer) {
  spdlog::warn("[SYNC] segundo saturado: grupo {} ts={} de {} (página entera de un mismo segundo y recortada); se salta el resto de ese segundo",
               first_chars(group_id), second, peer.to_base58());
  auto current = core::get_config(store, saturated_key(group_id));
  const std::string list = current && *current ? **current : std::string();
  if (auto merged = merge_saturated_second(list, second)) (void)core::set_config(store, saturated_key(group_id), *merged);
}

// With a peer total of 1000 and a gap of 3, the tolerance is 5 and the allowance 8: a local count
// of 990 (surplus 10) is significant, 992 (surplus 8) is not. Without a recorded gap any positive
// surplus counts.
bool surplus_significant(bool in_backfill, std::int64_t peer_total, std::int64_t local, std::optional<std::uint64_t> gap) {
  if (in_backfill) return false;
  const auto surplus = saturating_sub(peer_total, local);
  if (surplus <= 0) return false;
  if (!gap) return true;
  // Half a percent of the peer's total, rounded up by the added 199, and at least 2.
  const std::int64_t tolerance = std::max<std::int64_t>(2, (std::max<std::int64_t>(peer_total, 0) + 199) / 200);
  // The gap is capped so that adding the tolerance cannot wrap around to a small allowance.
  const auto allowed = static_cast<std::uint64_t>(tolerance) + std::min<std::uint64_t>(*gap, UINT64_MAX - tolerance);
  return static_cast<std::uint64_t>(surplus) > allowed;
}

}  // namespace corvetail::app::swarm_task
