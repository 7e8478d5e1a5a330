#pragma once
// One signed operation sent to several delivery nodes at once: in up to three rounds, each
// signed once for all its nodes, the nodes of a round called in batches of at most eight (a
// batch ends when its slowest call ends), each call through the paced node call with the
// service's retry policy. Every outcome feeds the service's node table. The one failure with
// a cure is repaired: a node that holds a later time for the key ("stale_ts") is asked again
// in the next round, signed after that time.
//
//   auto calls = call_nodes_concurrently(service, nodes, {path, body, true, NodeMethod::Put}, inbox_key);
//   for (auto& [node, outcome] : co_await std::move(calls)) if (accepted(outcome)) ...
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app::pchat {

inline constexpr std::size_t kNodeBatch = 8;
inline constexpr std::size_t kNodeCallRounds = 3;

struct NodeOpSpec {
  std::string path;
  Bytes body;
  /// Signed times rise for the key, and a "stale_ts" refusal is asked again.
  bool increasing_times = false;
  NodeMethod method = NodeMethod::Get;
};

using NodeOutcomes = std::vector<std::pair<std::string, NodeOutcome>>;

/// One outcome per node, in the order given; a node named twice is asked and listed once, at
/// its first place. An empty list signs nothing; so does a clock before 1970
/// (warned), which gives no outcome at all.
p2p::Task<NodeOutcomes> call_nodes_concurrently(std::shared_ptr<PchatService> service, std::vector<std::string> nodes,
                                                NodeOpSpec spec, p2p::Keypair key);

/// A GET of a route that takes no owner's signature (a delivery record, a contact slot) on
/// every node, eight at a time, each outcome noted in the node table: nodes refuse such a read
/// when it comes signed.
p2p::Task<NodeOutcomes> read_nodes_unsigned(std::shared_ptr<PchatService> service, std::vector<std::string> nodes,
                                            std::string path);

/// The nodes of `outcomes` that accepted (an answer of class `Ok`).
std::vector<std::string> accepting_nodes(const NodeOutcomes& outcomes);

/// Called whenever a signing time would lie before 1970.
void warn_clock_before_1970();

}  // namespace corvetail::app::pchat
