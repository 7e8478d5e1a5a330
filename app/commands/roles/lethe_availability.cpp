#include "app/commands/roles/lethe_availability.hpp"

#include <memory>
#include <set>

#include "app/commands/roles/holder_claims.hpp"
#include "app/commands/roles/holder_sweep.hpp"

namespace corvetail::app {
namespace {

void count_one_more(std::int64_t& value) { value = std::max<std::int64_t>(value, 0) + 1; }

}  // namespace

p2p::Task<LetheAvailability> check_lethe_availability(AppState state, std::vector<std::string> cids, std::uint64_t now,
                                                      roles::ClaimTest test) {
  LetheAvailability result;
  for (const auto& cid : cids) result.emplace(cid, -1);
  if (result.empty()) co_return result;
  std::set<std::string> keys;
  for (const auto& [cid, value] : result) keys.insert(cid);
  for (const auto& [cid, holders] : state.confirmed_copies->holder_counts(keys)) result[cid] = holders;

  std::vector<std::string> unconfirmed;
  for (const auto& [cid, value] : result) {
    if (value < 0) unconfirmed.push_back(cid);
  }
  if (unconfirmed.empty()) co_return result;
  const auto nodes = lethe_nodes_to_ask(state);
  if (nodes.empty()) co_return result;

  // The sweep's handler outlives no one: the sweep is awaited here.
  auto asked = std::make_shared<std::set<std::string>>();
  auto claims = std::make_shared<std::vector<HolderClaim>>();
  HolderSweepHandler handler{
      [asked, claims](const p2p::PeerId& holder, const std::vector<std::string>& batch, const Bytes& flags) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
          asked->insert(batch[i]);
          if (flags[i] != 0) claims->push_back({holder, batch[i]});
        }
      },
      [](const p2p::PeerId&, bool) { return true; }};
  auto sweeping = run_holder_sweep(state, plan_holder_sweep(unconfirmed, nodes, now), std::move(handler));
  co_await std::move(sweeping);
  auto testing = shown_claims(std::move(*claims), std::move(test));
  for (const auto& claim : co_await std::move(testing)) count_one_more(result[claim.cid]);
  for (const auto& cid : *asked) {
    auto& value = result[cid];
    if (value < 0) value = 0;
  }
  co_return result;
}

}  // namespace corvetail::app
