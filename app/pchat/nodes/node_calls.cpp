#include "app/pchat/nodes/node_calls.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>

#include "app/pchat/transport/join_all.hpp"
#include "app/pchat/transport/node_signing.hpp"

namespace corvetail::app::pchat {
namespace {

/// The calls of one round, batch after batch, in the order of `nodes`.
p2p::Task<std::vector<NodeCallResult>> call_round(std::shared_ptr<PchatService> service, std::vector<std::string> nodes,
                                                  NodeRequest request) {
  std::vector<NodeCallResult> results;
  for (std::size_t start = 0; start < nodes.size(); start += kNodeBatch) {
    std::vector<p2p::BoxFuture<NodeCallResult>> batch;
    for (std::size_t i = start; i < std::min(nodes.size(), start + kNodeBatch); ++i) {
      batch.push_back(p2p::boxed(paced_node_call(service->transport(), nodes[i], [request] { return request; },
                                                 service->pacer(), service->retry_policy())));
    }
    auto joined = join_all(std::move(batch));
    for (auto& result : co_await std::move(joined)) results.push_back(std::move(result));
  }
  co_return results;
}

}  // namespace

void warn_clock_before_1970() {
  spdlog::warn("[PCHAT] el reloj de este dispositivo marca una hora anterior a 1970: no se firma nada para los nodos");
}

std::vector<std::string> accepting_nodes(const NodeOutcomes& outcomes) {
  std::vector<std::string> nodes;
  for (const auto& [node, outcome] : outcomes) {
    if (accepted(outcome)) nodes.push_back(node);
  }
  return nodes;
}

p2p::Task<NodeOutcomes> read_nodes_unsigned(std::shared_ptr<PchatService> service, std::vector<std::string> nodes,
                                            std::string path) {
  const NodeRequest request{NodeMethod::Get, std::move(path), {}, {}, {}};
  NodeOutcomes outcomes;
  for (std::size_t start = 0; start < nodes.size(); start += kNodeBatch) {
    const auto end = std::min(nodes.size(), start + kNodeBatch);
    const auto seq = service->env().host_network_seq();
    std::vector<p2p::BoxFuture<NodeCallResult>> batch;
    for (std::size_t i = start; i < end; ++i) {
      batch.push_back(p2p::boxed(paced_node_call(service->transport(), nodes[i], [request] { return request; },
                                                 service->pacer(), service->retry_policy())));
    }
    auto joined = join_all(std::move(batch));
    auto answers = co_await std::move(joined);
    const bool changed = service->network_changed_since(seq);
    for (std::size_t i = start; i < end; ++i) {
      outcomes.emplace_back(nodes[i], node_outcome(std::move(answers[i - start])));
      service->note_node_failure(nodes[i], outcomes.back().second, changed);
    }
  }
  co_return outcomes;
}

p2p::Task<NodeOutcomes> call_nodes_concurrently(std::shared_ptr<PchatService> service, std::vector<std::string> nodes,
                                                NodeOpSpec spec, p2p::Keypair key) {
  auto& env = service->env();
  const SigningKeyId key_id = key.public_key().ed25519_bytes();
  // A node named twice is asked once.
  std::vector<std::string> pending;
  for (const auto& node : nodes) {
    if (std::find(pending.begin(), pending.end(), node) == pending.end()) pending.push_back(node);
  }
  std::map<std::string, NodeOutcome> results;
  for (std::size_t round = 0; round < kNodeCallRounds && !pending.empty(); ++round) {
    const auto now = env.host_now();
    // Checked before the request clock, which would lift such a time above its last one.
    const auto time = now < 0 || !spec.increasing_times ? now : service->next_request_timestamp(key_id, now);
    auto headers = sign_node_request(key, spec.method, spec.path, spec.body, time);
    if (!headers) {
      warn_clock_before_1970();
      break;
    }
    const auto seq = env.host_network_seq();
    auto calling = call_round(service, pending, NodeRequest{spec.method, spec.path, std::move(*headers), spec.body, {}});
    auto answers = co_await std::move(calling);
    const bool changed = service->network_changed_since(seq);
    std::vector<NodeOutcome> outcomes;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      outcomes.push_back(node_outcome(std::move(answers[i])));
      service->note_node_failure(pending[i], outcomes.back(), changed);
    }
    std::vector<std::string> again;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const auto* stale =
          outcomes[i] ? std::get_if<NodeHttpOutcome::StaleTimestamp>(&outcomes[i]->outcome.value) : nullptr;
      if (stale && spec.increasing_times && round + 1 < kNodeCallRounds) {
        service->note_node_time(key_id, stale->ts, env.host_now());
        again.push_back(pending[i]);
      } else {
        results.insert_or_assign(pending[i], std::move(outcomes[i]));
      }
    }
    pending = std::move(again);
  }
  NodeOutcomes ordered;
  for (const auto& node : nodes) {
    auto found = results.find(node);
    if (found == results.end()) continue;
    ordered.emplace_back(node, std::move(found->second));
    results.erase(found);
  }
  co_return ordered;
}

}  // namespace corvetail::app::pchat
