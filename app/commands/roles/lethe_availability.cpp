#include "app/commands/roles/lethe_availability.hpp"

#include <memory>
#include <set>

#include "app/commands/roles/holder_sweep.hpp"
#include "app/roles/bounded_runs.hpp"

namespace corvetail::app {
namespace {

constexpr std::size_t kTestsAtOnce = 10;

void count_one_more(std::int64_t& value) { value = std::max<std::int64_t>(value, 0) + 1; }

struct Claim {
  p2p::PeerId holder;
  std::string cid;
};

// A yes counts once the holder shows the bytes held here. A piece of which nothing is here
// cannot be tested: the holder's word is all there is, and it is taken (the census has not
// caught the node, or it would not have been asked). Once a holder failed a test, its other
// claims of this call are not tested: it answers for none of them.
p2p::Task<std::vector<std::string>> shown_claims(std::vector<Claim> claims, roles::ClaimTest test) {
  auto failed = std::make_shared<std::set<p2p::PeerId>>();
  std::vector<std::function<p2p::BoxFuture<std::optional<std::string>>()>> tests;
  for (auto& claim : claims) {
    tests.push_back([test, failed, claim = std::move(claim)]() -> p2p::BoxFuture<std::optional<std::string>> {
      if (!test) return p2p::ready_future(std::optional<std::string>(claim.cid));
      if (failed->contains(claim.holder)) return p2p::ready_future(std::optional<std::string>());
      return p2p::map_future(test(claim.holder, claim.cid), [failed, claim](roles::CopyCheck check) {
        if (check == roles::CopyCheck::Shown || check == roles::CopyCheck::Untested) {
          return std::optional<std::string>(claim.cid);
        }
        failed->insert(claim.holder);
        return std::optional<std::string>();
      });
    });
  }
  auto testing = roles::run_bounded(std::move(tests), kTestsAtOnce);
  std::vector<std::string> shown;
  for (auto& cid : co_await std::move(testing)) {
    if (cid) shown.push_back(std::move(*cid));
  }
  co_return shown;
}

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
  std::vector<core::LethePeer> entries;
  state.discovery.lethe_registry->use([&](swarm_task::LetheRegistry& registry) { entries = registry.entries(); });
  const auto at = state.timers->now();
  std::erase_if(entries, [&](const core::LethePeer& entry) { return state.replication.refuted->held_out(entry.peer_id, at); });
  if (entries.empty()) co_return result;

  // The sweep's handler outlives no one: the sweep is awaited here.
  auto asked = std::make_shared<std::set<std::string>>();
  auto claims = std::make_shared<std::vector<Claim>>();
  HolderSweepHandler handler{
      [asked, claims](const p2p::PeerId& holder, const std::vector<std::string>& batch, const Bytes& flags) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
          asked->insert(batch[i]);
          if (flags[i] != 0) claims->push_back({holder, batch[i]});
        }
      },
      [](const p2p::PeerId&, bool) { return true; }};
  auto sweeping = run_holder_sweep(state, plan_holder_sweep(unconfirmed, entries, now), std::move(handler));
  co_await std::move(sweeping);
  auto testing = shown_claims(std::move(*claims), std::move(test));
  for (const auto& cid : co_await std::move(testing)) count_one_more(result[cid]);
  for (const auto& cid : *asked) {
    auto& value = result[cid];
    if (value < 0) value = 0;
  }
  co_return result;
}

}  // namespace corvetail::app
