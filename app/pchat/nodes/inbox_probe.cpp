#include "app/pchat/nodes/inbox_probe.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>

#include "app/pchat/nodes/node_calls.hpp"
#include "app/pchat/transport/join_all.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::int64_t kInboxWindow = 600;
constexpr std::int64_t kLostInboxWindow = 20;
constexpr std::int64_t kOtherWindow = 180;

using ProbeResult = tl::expected<bool, NodeCallError>;

std::vector<std::string> candidates_once(std::vector<std::string> nodes) {
  std::vector<std::string> once;
  for (auto& node : nodes) {
    if (std::find(once.begin(), once.end(), node) == once.end()) once.push_back(std::move(node));
  }
  return once;
}

/// Probes one batch at once and writes what it learnt; the answers go into `answers`.
p2p::Task<void> probe_batch(std::shared_ptr<PchatService> service, std::vector<std::string> batch,
                            std::map<std::string, bool>* answers) {
  const auto seq = service->env().host_network_seq();
  std::vector<p2p::BoxFuture<ProbeResult>> probes;
  for (const auto& node : batch) probes.push_back(p2p::boxed(node_health_probe(service->transport(), node)));
  auto joined = join_all(std::move(probes));
  const auto results = co_await std::move(joined);
  const bool excused = service->network_changed_since(seq);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto& node = batch[i];
    if (results[i]) {
      if (!*results[i]) spdlog::debug("[PCHAT] el nodo {} no ofrece bandeja ahora", node);
      service->mark_node_inbox(node, *results[i]);
      (*answers)[node] = *results[i];
    } else if (excused) {
      spdlog::debug("[PCHAT] el nodo {} no contesta, pero sin red o con la red cambiando: no cuenta contra él", node);
      (*answers)[node] = false;
    } else {
      spdlog::debug("[PCHAT] el nodo {} no contesta al sondeo", node);
      service->mark_node_down(node);
      (*answers)[node] = false;
    }
  }
}

}  // namespace

bool probe_entry_fresh(const NodeState& state, std::int64_t now) {
  const std::int64_t window = state.inbox ? kInboxWindow : state.lost_inbox ? kLostInboxWindow : kOtherWindow;
  const std::int64_t age = now - state.at;
  return age >= 0 && age < window;
}

p2p::Task<std::vector<std::string>> probe_inbox_nodes(std::shared_ptr<PchatService> service) {
  const auto candidates = candidates_once(service->env().host_relay_urls());
  if (candidates.empty()) {
    service->report_no_inbox_nodes(0);
    co_return std::vector<std::string>{};
  }
  const auto now = service->env().host_now();
  std::map<std::string, bool> answers;
  std::vector<std::string> to_probe;
  const auto states = service->node_states(candidates);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (states[i] && probe_entry_fresh(*states[i], now)) {
      answers[candidates[i]] = states[i]->inbox;
    } else {
      to_probe.push_back(candidates[i]);
    }
  }
  for (std::size_t start = 0; start < to_probe.size(); start += kNodeBatch) {
    const auto end = std::min(to_probe.size(), start + kNodeBatch);
    auto probing = probe_batch(service, std::vector<std::string>(to_probe.begin() + start, to_probe.begin() + end),
                               &answers);
    co_await std::move(probing);
  }
  std::vector<std::string> offering;
  for (const auto& node : candidates) {
    if (answers[node]) offering.push_back(node);
  }
  if (offering.empty()) service->report_no_inbox_nodes(candidates.size());
  co_return offering;
}

}  // namespace corvetail::app::pchat
