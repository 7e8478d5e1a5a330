#include "app/pchat/requests/inbox_fetch.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <limits>

#include "app/pchat/nodes/node_calls.hpp"
#include "app/pchat/transport/node_signing.hpp"
#include "core/node/store_request_form.hpp"
#include "core/records/node_item.hpp"
#include "p2p/util/base64url.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kCursorPrefix = "pchat:cursor:";

template <class Number>
std::optional<Number> exact_number(std::string_view digits) {
  if (std::is_signed_v<Number> && digits.starts_with('+') && !digits.substr(1).starts_with('-')) digits.remove_prefix(1);
  Number value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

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

/// The page's "items" entries; none when the body is no JSON object with such an array.
nlohmann::json page_entries(const Bytes& body) {
  auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!json.is_object()) return nlohmann::json::array();
  const auto items = json.find("items");
  if (items == json.end() || !items->is_array()) return nlohmann::json::array();
  return *items;
}

}  // namespace

p2p::Task<NodeOutcome> read_inbox_page(std::shared_ptr<PchatService> service, std::string node,
                                       std::shared_ptr<const InboxKeys> keys, std::int64_t after) {
  auto& env = service->env();
  const auto path = core::store_wire::store_path_inbox_items_page(keys->inbox.address, static_cast<std::uint64_t>(std::max<std::int64_t>(after, 0)),
                                                      kInboxPageItems);
  auto headers = sign_node_request(keys->inbox.keypair, NodeMethod::Get, path, {}, env.host_now());
  if (!headers) {
    warn_clock_before_1970();
    co_return NodeOutcome(tl::unexpected(NodeCallError{NodeCallError::Failed{"reloj anterior a 1970"}}));
  }
  const auto seq = env.host_network_seq();
  NodeRequest request{NodeMethod::Get, path, std::move(*headers), {}, {}};
  auto calling = paced_node_call(service->transport(), node, [request] { return request; }, service->pacer(), kNoRetryPolicy);
  auto outcome = node_outcome(co_await std::move(calling));
  service->note_node_failure(node, outcome, service->network_changed_since(seq));
  co_return outcome;
}

std::int64_t read_inbox_cursor(PchatService& service, std::string_view node, std::uint32_t epoch) {
  const auto value = service.config_get(std::string(kCursorPrefix) + std::string(node));
  if (!value || value->empty()) return 0;
  const auto colon = value->find(':');
  if (colon == std::string::npos) return 0;
  const auto stored_epoch = exact_number<std::uint32_t>(std::string_view(*value).substr(0, colon));
  if (!stored_epoch || *stored_epoch != epoch) return 0;
  return exact_number<std::int64_t>(std::string_view(*value).substr(colon + 1)).value_or(0);
}

void save_inbox_cursor(PchatService& service, std::string_view node, std::uint32_t epoch, std::int64_t position) {
  if (read_inbox_cursor(service, node, epoch) >= position) return;
  (void)service.config_set(std::string(kCursorPrefix) + std::string(node),
                           std::to_string(epoch) + ":" + std::to_string(position));
}

p2p::Task<std::optional<InboxFetch>> fetch_inbox_items(std::shared_ptr<PchatService> service, std::string node,
                                                       std::shared_ptr<const InboxKeys> keys) {
  auto after = read_inbox_cursor(*service, node, keys->epoch);
  InboxFetch fetch{node, {}, 0, true};
  for (std::uint32_t page = 0;; ++page) {
    auto reading = read_inbox_page(service, node, keys, after);
    const auto outcome = co_await std::move(reading);
    if (!accepted(outcome)) {
      if (page == 0) co_return std::nullopt;
      fetch.complete = false;
      break;
    }
    const auto entries = page_entries(outcome->response.body);
    auto page_high = after;
    for (const auto& entry : entries) {
      auto item = page_entry(entry);
      if (!item) continue;
      fetch.highest_ts = std::max(fetch.highest_ts, item->ts);
      page_high = std::max(page_high, item->ts);
      fetch.items.push_back(std::move(*item));
    }
    if (entries.size() < kInboxPageItems) break;
    // A full page: read on only when it moved the position, and never past 20 pages.
    if (page_high <= after || page + 1 >= kInboxPagesPerFetch) {
      fetch.complete = false;
      break;
    }
    after = page_high;
  }
  std::stable_sort(fetch.items.begin(), fetch.items.end(),
                   [](const InboxItem& a, const InboxItem& b) { return a.ts < b.ts; });
  co_return fetch;
}

}  // namespace corvetail::app::pchat
