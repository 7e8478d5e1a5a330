#include "app/commands/roles/holder_sweep.hpp"

#include <map>


namespace corvetail::app {

std::vector<HolderQuestions> plan_holder_sweep(const std::vector<std::string>& cids, const KnownLetheNodes& nodes,
                                               std::uint64_t now) {
  std::map<p2p::PeerId, std::vector<std::string>> asked;
  for (const auto& cid : cids) {
    for (const auto& holder : nodes.holders(cid, now)) asked[holder.peer_id].push_back(cid);
  }
  std::vector<HolderQuestions> plan;
  for (auto& [holder, ids] : asked) {
    HolderQuestions questions{holder, {}};
    for (std::size_t start = 0; start < ids.size(); start += kHolderSweepBatch) {
      const auto end = std::min(ids.size(), start + kHolderSweepBatch);
      questions.batches.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                     ids.begin() + static_cast<std::ptrdiff_t>(end));
    }
    plan.push_back(std::move(questions));
  }
  return plan;
}

p2p::Task<void> run_holder_sweep(AppState state, std::vector<HolderQuestions> plan, HolderSweepHandler handler) {
  for (const auto& questions : plan) {
    bool answered_before = false;
    for (const auto& batch : questions.batches) {
      auto asking = state.lethe_has_cids(batch, questions.holder);
      auto flags = co_await std::move(asking);
      if (flags) {
        handler.answered(questions.holder, batch, *flags);
        answered_before = true;
      } else if (!handler.ask_on(questions.holder, answered_before)) {
        break;
      }
    }
  }
}

}  // namespace corvetail::app
