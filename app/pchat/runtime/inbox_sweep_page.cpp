/*
 * Turns the untrusted body of an inbox listing into ids to delete, an entry count that shows
 * whether the page was full, and the time to continue from.
 */
#include "app/pchat/runtime/inbox_sweep_page.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>

#include "core/records/node_item.hpp"

namespace corvetail::app::pchat {
namespace {

std::optional<std::int64_t> sweep_item_time(const nlohmann::json& ts) {
  if (!ts.is_number_integer()) return std::nullopt;
  if (ts.is_number_unsigned()) {
    const auto value = ts.get<std::uint64_t>();
    // Tested before the cast, which would turn 2^63 and above into negative times.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  const auto value = ts.get<std::int64_t>();
  return value < 0 ? std::nullopt : std::optional(value);
}

}  // namespace

SweepPage read_sweep_page(ByteView body, std::int64_t after) {
  SweepPage page;
  // Starting from `after` keeps the position from moving back. With `after` 50 and entries timed
  // 60, "x" and 55, the page has 3 entries, 2 ids and highest 60.
  page.highest = after;
  const auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!json.is_object()) return page;
  const auto items = json.find("items");
  if (items == json.end() || !items->is_array()) return page;
  page.entries = items->size();
  for (const auto& entry : *items) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    const auto ts = entry.find("ts");
    if (id == entry.end() || ts == entry.end() || !id->is_string()) continue;
    const auto time = sweep_item_time(*ts);
    // A skipped entry must not raise `highest` either, so both checks come before the two updates.
    if (!time || !core::is_inbox_item_id(id->get_ref<const std::string&>())) continue;
    page.ids.push_back(id->get<std::string>());
    page.highest = std::max(page.highest, *time);
  }
  return page;
}

}  // namespace corvetail::app::pchat
