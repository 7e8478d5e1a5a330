#include "app/pchat/requests/outbox_sender.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>

#include "app/pchat/nodes/inbox_probe.hpp"
#include "app/pchat/requests/carried_messages.hpp"
#include "app/pchat/transport/join_all.hpp"
#include "core/node/store_request_form.hpp"
#include "core/store/pchat_outbox.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::int64_t kOutboxFirstDelay = 60;
constexpr std::int64_t kOutboxDelayCap = 3'600;
constexpr std::uint32_t kOutboxLargestExponent = 10;

/// The nodes that took the row; anything but an array of texts reads as none.
std::vector<std::string> parse_acked(const std::string& text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_array()) return {};
  std::vector<std::string> nodes;
  for (const auto& node : json) {
    if (!node.is_string()) return {};
    nodes.push_back(node.get<std::string>());
  }
  return nodes;
}

std::string acked_text(const std::vector<std::string>& nodes) {
  try {
    return nlohmann::json(nodes).dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";  // a node name that is not UTF-8; it is posted to again
  }
}

bool contains(const std::vector<std::string>& nodes, const std::string& node) {
  return std::ranges::find(nodes, node) != nodes.end();
}

/// Two nodes, or every node that offers an inbox now, took it.
bool outbox_row_delivered(const std::vector<std::string>& acked, const std::vector<std::string>& nodes) {
  if (acked.empty()) return false;
  return acked.size() >= 2 || std::ranges::all_of(nodes, [&](const auto& node) { return contains(acked, node); });
}

/// Posts the row to `targets` at once, notes every outcome in the node table, and adds the
/// nodes that took it to `acked`.
p2p::Task<void> post_outbox_row(std::shared_ptr<PchatService> service, const core::PchatOutboxRow& row,
                                std::vector<std::string> targets, std::vector<std::string>& acked) {
  const NodeRequest request{NodeMethod::Post, core::store_wire::store_path_inbox(row.addr), {}, row.blob, {}};
  const auto seq = service->env().host_network_seq();
  std::vector<p2p::BoxFuture<NodeCallResult>> posts;
  for (const auto& node : targets) {
    posts.push_back(p2p::boxed(paced_node_call(service->transport(), node, [request] { return request; },
                                               service->pacer(), service->retry_policy())));
  }
  auto posting = join_all(std::move(posts));
  auto answers = co_await std::move(posting);
  const bool changed = service->network_changed_since(seq);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto outcome = node_outcome(std::move(answers[i]));
    service->note_node_failure(targets[i], outcome, changed);
    if (accepted(outcome)) acked.push_back(targets[i]);
  }
}

void reschedule_outbox_row(core::SqliteStore& store, const core::PchatOutboxRow& row,
                           const std::vector<std::string>& acked, std::int64_t now) {
  constexpr std::int64_t most = std::numeric_limits<std::uint32_t>::max();
  // The count stays at its largest value rather than wrap to a first attempt's short delay.
  const auto attempts = static_cast<std::uint32_t>(std::min(std::clamp<std::int64_t>(row.attempts, 0, most) + 1, most));
  if (auto noted = core::update_pchat_outbox_attempt(store, row.id, acked_text(acked), attempts,
                                                     now + outbox_retry_delay(attempts));
      !noted) {
    spdlog::warn("[PCHAT] no se pudo anotar el intento en la cola de salida: {}", noted.error().message);
  }
}

p2p::Task<void> send_outbox_row(std::shared_ptr<PchatService> service, const core::PchatOutboxRow& row,
                                const std::vector<std::string>& nodes, std::int64_t now) {
  auto& store = *service->env().host_store();
  if (row.kind != kPchatOutboxInboxItem) {
    (void)core::delete_pchat_outbox_item(store, row.id);
    co_return;
  }
  auto acked = parse_acked(row.acked);
  std::vector<std::string> targets;
  for (const auto& node : nodes) {
    if (!contains(acked, node)) targets.push_back(node);
  }
  if (!targets.empty()) {
    auto posting = post_outbox_row(service, row, std::move(targets), acked);
    co_await std::move(posting);
  }
  if (outbox_row_delivered(acked, nodes)) {
    // A row whose delete fails is found again and, acked by then, deleted by a later pass.
    (void)core::delete_pchat_outbox_item(store, row.id);
  } else {
    reschedule_outbox_row(store, row, acked, now);
  }
}

}  // namespace

std::int64_t outbox_retry_delay(std::uint32_t attempts) {
  const auto exponent = std::min(attempts == 0 ? 0 : attempts - 1, kOutboxLargestExponent);
  return std::min(kOutboxFirstDelay << exponent, kOutboxDelayCap);
}

p2p::Task<void> send_due_outbox(std::shared_ptr<PchatService> service) {
  auto store = service->env().host_store();
  const auto now = service->env().host_now();
  if (auto purged = core::purge_pchat_outbox_before(*store, now - kPchatOutboxExpiry); !purged) {
    spdlog::warn("[PCHAT] no se pudo limpiar la cola de salida: {}", purged.error().message);
  }
  auto due = core::list_due_pchat_outbox(*store, now, kPchatOutboxRowsPerPass);
  if (!due) {
    spdlog::warn("[PCHAT] no se pudo leer la cola de salida: {}", due.error().message);
    co_return;
  }
  if (due->empty()) co_return;
  auto probing = probe_inbox_nodes(service);
  const auto nodes = co_await std::move(probing);
  if (nodes.empty()) co_return;
  for (const auto& row : *due) {
    auto sending = send_outbox_row(service, row, nodes, now);
    co_await std::move(sending);
  }
}

p2p::Task<void> outbox_loop_step(std::shared_ptr<PchatService> service) {
  if (has_unsent_carried(*service->env().host_store())) {
    auto ready = service->env().host_ready();
    co_await std::move(ready);
    send_unsent_carried(*service);
  }
  const auto count = core::count_pchat_outbox(*service->env().host_store());
  if (!count || *count == 0) co_return;
  auto ready = service->env().host_ready();
  co_await std::move(ready);
  auto sending = send_due_outbox(std::move(service));
  co_await std::move(sending);
}

}  // namespace corvetail::app::pchat
