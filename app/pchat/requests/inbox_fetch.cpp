/*
 * Signs and sends inbox page reads to one node, and keeps in the service's settings how far that
 * node has been read. fetch_inbox_items starts at the stored position and asks for one page after
 * another, each from the highest time seen so far, then returns the items sorted. It does not
 * store the new position: the caller does that with save_inbox_cursor, so a fetch whose items were
 * not dealt with can be repeated from the same place.
 */
#include "app/pchat/requests/inbox_fetch.hpp"

#include <algorithm>
#include <charconv>

#include "app/pchat/nodes/node_calls.hpp"
#include "app/pchat/transport/node_signing.hpp"
#include "core/node/store_request_form.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kCursorPrefix = "pchat:cursor:";

// Takes the whole text or nothing: "12x", "" and "+" give none. from_chars accepts no plus sign,
// so one is removed for signed types, but not from "+-5", which would then pass as -5.
template <class Number>
std::optional<Number> exact_number(std::string_view digits) {
  if (std::is_signed_v<Number> && digits.starts_with('+') && !digits.substr(1).starts_with('-')) digits.remove_prefix(1);
  Number value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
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
  // Noted before the call, so that a failure can be told apart from the network changing
  // meanwhile.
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
  // Under a new epoch the read gives 0, so any position above 0 replaces the old entry: with
  // "3:900" stored, saving 50 under epoch 4 writes "4:50", while under epoch 3 it writes nothing.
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
    auto page_read = read_inbox_page_body(outcome->response.body);
    auto page_high = after;
    for (auto& item : page_read.items) {
      fetch.highest_ts = std::max(fetch.highest_ts, item.ts);
      page_high = std::max(page_high, item.ts);
      fetch.items.push_back(std::move(item));
    }
    if (page_read.entries < kInboxPageItems) break;
    // A full page: read on only when it moved the position, and never past 20 pages.
    if (page_high <= after || page + 1 >= kInboxPagesPerFetch) {
      // Without newer times the next request would be the same as this one, and so on without end.
      // The 20th full page (page 19) also stops here, though more may follow.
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
