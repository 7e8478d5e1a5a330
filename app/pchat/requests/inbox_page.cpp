#include "app/pchat/requests/inbox_page.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>

#include "core/records/node_item.hpp"
#include "p2p/util/base64url.hpp"

namespace corvetail::app::pchat {
namespace {

/// The entry as an item, or none when any of its three members is unusable.
std::optional<InboxItem> page_entry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto id = entry.find("id");
  const auto ts = entry.find("ts");
  const auto blob = entry.find("blob");
  if (id == entry.end() || ts == entry.end() || blob == entry.end()) return std::nullopt;
  if (!id->is_string() || !core::is_inbox_item_id(id->get_ref<const std::string&>())) return std::nullopt;
  if (!ts->is_number_integer()) return std::nullopt;
  if (ts->is_number_unsigned() ? ts->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) : ts->get<std::int64_t>() < 0) {
    return std::nullopt;
  }
  if (!blob->is_string()) return std::nullopt;
  auto bytes = base64url_decode(blob->get_ref<const std::string&>());
  if (!bytes) return std::nullopt;
  return InboxItem{id->get<std::string>(), std::move(*bytes), ts->get<std::int64_t>()};
}

}  // namespace

InboxPage read_inbox_page_body(ByteView body) {
  InboxPage page;
  auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!json.is_object()) return page;
  const auto items = json.find("items");
  if (items == json.end() || !items->is_array()) return page;
  page.entries = items->size();
  for (const auto& entry : *items) {
    if (auto item = page_entry(entry)) page.items.push_back(std::move(*item));
  }
  return page;
}

}  // namespace corvetail::app::pchat
