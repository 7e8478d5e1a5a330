#pragma once
// The lethe-query protocol on the network task: the six requests this node sends (each
// command's reply filed under its request id until the answer or the failure comes), the
// answers that reach those replies, the attestations taken in on the way, and the requests of
// other nodes, answered from the Lethe store (downloads/lethe).
//
// A node built without the protocol drops the six commands with a warning each: their replies
// close, so the asker stops waiting at once. A node without a store answers no request; the
// dropped channel tells the asker so.
//
//   LetheQueries queries(parts);
//   if (queries.handle_command(command, behaviour.lethe_query())) return;
//   queries.handle_event(event, behaviour.lethe_query());
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/downloads/lethe/lethe_answers.hpp"
#include "app/network_queues/swarm_command.hpp"
#include "app/state/network/lethe_cells.hpp"
#include "core/node/node_behaviour_event.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/protocols/request_response/behaviour.hpp"

namespace corvetail::app::swarm_task {

using LetheQueryMember = p2p::request_response::Behaviour<core::LetheQueryExchangeCodec>;

struct LetheQueryParts {
  /// None in a loop without a store.
  std::shared_ptr<downloads::LetheAnswers> answers;
  std::shared_ptr<core::AttestationHolders> holders = std::make_shared<core::AttestationHolders>();
  std::shared_ptr<AttestationBatch> batch = std::make_shared<AttestationBatch>();
  std::function<std::uint64_t()> now_ns = core::unix_now_ns;
  /// The clock of the log budget for pushed attestations.
  std::function<p2p::Instant()> monotonic_now = [] { return p2p::Clock::now(); };
};

class LetheQueries {
 public:
  explicit LetheQueries(LetheQueryParts parts = {});

  /// True when the command is one of the six lethe-query sends (sent, or dropped when the
  /// member is absent).
  bool handle_command(SwarmCommand& command, LetheQueryMember* member);
  void handle_event(core::LetheQueryEvent& event, LetheQueryMember* member);

  std::size_t pending() const;

 private:
  void answer_request(const p2p::PeerId& peer, core::LetheQueryRequest request,
                      p2p::request_response::ResponseChannel<core::LetheQueryResponse> channel,
                      LetheQueryMember& member);
  void settle(std::uint64_t id, core::LetheQueryResponse response);
  void fail(std::uint64_t id);

  LetheQueryParts parts_;
  // Anyone may push attestations, and valid ones cost a stranger only a key of its own.
  std::unique_ptr<p2p::LogBudget> pushed_in_log_;
  std::map<std::uint64_t, p2p::OneshotSender<bool>> notify_pending_;
  std::map<std::uint64_t, p2p::OneshotSender<bool>> has_cid_pending_;
  std::map<std::uint64_t, p2p::OneshotSender<Bytes>> has_cids_pending_;
  std::map<std::uint64_t, p2p::OneshotSender<Result<core::lethe_response::ListByShardResp>>> list_pending_;
};

}  // namespace corvetail::app::swarm_task
