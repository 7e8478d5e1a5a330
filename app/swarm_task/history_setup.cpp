/*
 * Translates the swarm task's context into the setup of a history exchange. One device check
 * serves both as the sibling test and as the test for whether a page comes from the own account.
 */
#include "app/swarm_task/history_setup.hpp"

namespace corvetail::app::swarm_task {

std::unique_ptr<HistoryExchange> node_history_exchange(const SwarmTaskContext& context, const p2p::PeerId& own_peer,
                                                       std::shared_ptr<p2p::TimerSource> timers) {
  // If the context's id does not parse, the swarm id stands in for the account.
  auto account = p2p::PeerId::from_bytes(context.own_peer_id);
  const p2p::PeerId own_account = account ? *account : own_peer;
  auto is_device = context.is_sibling_device;
  HistoryExchangeSetup setup;
  setup.serving.store = context.store;
  setup.serving.timers = std::move(timers);
  setup.serving.permit = core::PreparationPermit::create(context.spawn);
  // The device check is the registry's word, so it proves the audience; the sibling class
  // follows it until the node keeps a sibling map of its own.
  setup.facts = core::RequesterFacts{
      .is_sibling = is_device,
      .is_nerve = [](const p2p::PeerId&) { return false; },
      .is_bootstrap = [](const p2p::PeerId&) { return false; },
      .account_of = [is_device, own_account](const p2p::PeerId& peer, std::uint64_t) {
        // Every device that passes the check shares one account id; any other peer counts as its
        // own account.
        return is_device(peer) ? own_account : peer;
      },
      .own_account = own_account,
      .own_peer = own_peer};
  setup.is_own_account = is_device;
  setup.registry = context.backfills;
  setup.events = context.events;
  // A clock reading before 1970 becomes 0 instead of a huge unsigned second.
  setup.now_unix = [now = context.now_seconds] { return static_cast<std::uint64_t>(std::max<std::int64_t>(now(), 0)); };
  // The public key is derived from the secret here, so the two always match.
  setup.keys = core::PageSaveKeys{context.own_peer_id, context.key_wrap_secret,
                                  core::x25519_public_of(context.key_wrap_secret)};
  return std::make_unique<HistoryExchange>(std::move(setup));
}

}  // namespace corvetail::app::swarm_task
