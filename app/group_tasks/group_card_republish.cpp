/*
 * Two coroutines seal the stored groups' cards and send them out, one over gossip and one into the
 * hash table. Both go through card_of, which looks up the running identity for each group, so one
 * that appears mid-pass serves the groups still to come. The gossip copy travels inside an
 * envelope with publisher and time, while the hash table receives the encoded card bare.
 */
#include "app/group_tasks/group_card_republish.hpp"

#include <spdlog/spdlog.h>

#include "app/group_tasks/group_cards.hpp"

#include "core/identity/topics.hpp"
#include "core/node/kad_records.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/groups.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A failed read looks like an empty list: card_republish_task then ends for good, while
// dht_card_republish_task tries again at its next round.
std::vector<core::Group> stored_groups(core::SqliteStore& store) {
  auto groups = core::load_groups(store);
  return groups ? std::move(*groups) : std::vector<core::Group>{};
}

/// The card of each group as a sealer of the running identity gives it; none before start-up
/// has filled the identity.
std::optional<core::SealedGroupCard> card_of(const AppState& state, core::SqliteStore& store,
                                             const core::Group& group) {
  const auto running = state.account->running();
  if (!running) return std::nullopt;
  return seal_group_card(store, group, running->keypair, running->peer_id);
}

}  // namespace

p2p::Task<void> card_republish_task(AppState state, core::SqliteStorePtr store) {
  co_await state.timers->sleep(seconds(45));
  const auto groups = stored_groups(*store);
  if (groups.empty()) co_return;
  std::size_t published = 0;
  for (const auto& group : groups) {
    if (auto card = card_of(state, *store, group)) {
      const core::GossipEnvelope envelope{core::envelope_type::sealed_group_card,
                                          core::encode_sealed_group_card(*card), card->publisher,
                                          core::store_now_seconds()};
      publish(state, core::group_topic(group.id), core::encode_gossip_envelope(envelope));
      ++published;
    }
    // The pause also follows a group without a card, so 50 groups take about 5 s whatever is
    // published.
    co_await state.timers->sleep(milliseconds(100));
  }
  spdlog::info("[ANNOUNCE] Re-published sealed cards for {}/{} group topics", published, groups.size());
}

p2p::Task<void> dht_card_republish_task(AppState state, core::SqliteStorePtr store) {
  co_await state.timers->sleep(seconds(60));
  for (;;) {
    const auto groups = stored_groups(*store);
    // An empty list skips the pass but not the loop, so groups joined later are picked up by a
    // later round.
    if (!groups.empty()) {
      std::size_t put = 0;
      for (const auto& group : groups) {
        auto card = card_of(state, *store, group);
        if (!card) continue;
        // Each put is awaited before the next card is sealed, so this task has one put under way
        // at a time.
        auto putting = state.kad_op_9(core::group_record_key(group.id), core::encode_sealed_group_card(*card));
        co_await std::move(putting);
        ++put;
      }
      spdlog::info("[DHT] Re-published {}/{} joined groups to DHT (sealed)", put, groups.size());
    }
    // The four hours run from the end of a pass: after one lasting 2 minutes, the next begins 4 h
    // 2 min after its start.
    co_await state.timers->sleep(seconds(14'400));
  }
}

}  // namespace corvetail::app
