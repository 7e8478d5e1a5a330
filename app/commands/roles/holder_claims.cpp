#include "app/commands/roles/holder_claims.hpp"

#include <memory>
#include <optional>
#include <set>

#include "app/roles/bounded_runs.hpp"
#include "app/runtime/thread_clock.hpp"

namespace corvetail::app {
namespace {

constexpr std::size_t kClaimTestsAtOnce = 10;

// An untested claim neither stands nor counts against its holder.
bool holder_failed(roles::CopyCheck check) {
  return check == roles::CopyCheck::Refuted || check == roles::CopyCheck::Unanswered;
}

}  // namespace

KnownLetheNodes lethe_nodes_to_ask(const AppState& state) {
  const auto now = state.timers->now();
  return state.known_lethe_sources().read(unix_millis_now() / 1000).without([&](const p2p::PeerId& peer) {
    return state.replication.refuted->held_out(peer, now);
  });
}

p2p::Task<std::vector<HolderClaim>> shown_claims(std::vector<HolderClaim> claims, roles::ClaimTest test) {
  if (!test) co_return std::vector<HolderClaim>{};
  auto failed = std::make_shared<std::set<p2p::PeerId>>();
  std::vector<std::function<p2p::BoxFuture<std::optional<HolderClaim>>()>> tests;
  for (auto& claim : claims) {
    tests.push_back([test, failed, claim = std::move(claim)]() -> p2p::BoxFuture<std::optional<HolderClaim>> {
      if (failed->contains(claim.holder)) return p2p::ready_future(std::optional<HolderClaim>());
      return p2p::map_future(test(claim.holder, claim.cid), [failed, claim](roles::CopyCheck check) {
        if (check == roles::CopyCheck::Shown) return std::optional<HolderClaim>(claim);
        if (holder_failed(check)) failed->insert(claim.holder);
        return std::optional<HolderClaim>();
      });
    });
  }
  auto testing = roles::run_bounded(std::move(tests), kClaimTestsAtOnce);
  auto tested = co_await std::move(testing);
  // Only now is every failure known: a claim that stood before its holder failed another goes too.
  std::vector<HolderClaim> standing;
  for (auto& claim : tested) {
    if (claim && !failed->contains(claim->holder)) standing.push_back(std::move(*claim));
  }
  co_return standing;
}

}  // namespace corvetail::app
