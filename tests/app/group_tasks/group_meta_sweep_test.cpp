// The group metadata sweep over a real store, against a fake network task that answers the
// card lookups, on the hand-driven clock.
#include "app/downloads/download_parts.hpp"
#include "app/group_tasks/group_meta_sweep.hpp"

#include <gtest/gtest.h>

#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/groups/proven_group.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::TaskDriver;

const Bytes kCreator(38, 0x11);

TEST(GroupMetaSweepTest, OnlyGroupsWithoutACreationTimeOrACreatorOrWithAnOlderMessageAreLookedUp) {
  struct Case {
    std::int64_t created_at;
    std::int64_t first_message_at;  // 0: no message
    bool names_creator;
    bool looked_up;
  };
  const Case cases[] = {
      {1'700'000'000, 1'600'000'000, true, true},  {1'700'000'000, 1'800'000'000, true, false},
      {1'700'000'000, 1'700'000'000, true, false}, {1'700'000'000, 0, true, false},
      {0, 0, true, true},                           {-5, 1'800'000'000, true, true},
      {1'700'000'000, 0, false, true},
  };
  for (const auto& c : cases) {
    core::Group group;
    group.created_at = c.created_at;
    if (c.names_creator) group.creator_peer_id = kCreator;
    EXPECT_EQ(wants_meta_lookup(group, c.first_message_at), c.looked_up)
        << c.created_at << " " << c.first_message_at << " " << c.names_creator;
  }
}

class GroupMetaSweepRun : public ::testing::Test {
 protected:
  void add_group(const std::string& id, std::int64_t created_at, std::int64_t first_message_at,
                 Bytes creator = kCreator) {
    core::Group group;
    group.id = id;
    group.name = "grupo_" + id;
    group.created_at = created_at;
    group.creator_peer_id = std::move(creator);
    ASSERT_TRUE(core::upsert_group(*store, group));
    if (first_message_at == 0) return;
    core::ChatMessage message;
    message.id = "m-" + id;
    message.group_id = id;
    message.sender_peer_id = Bytes(38, 0x22);
    message.timestamp = first_message_at;
    message.text = "hola";
    ASSERT_TRUE(core::insert_message(*store, message));
  }
  /// Answers each lookup queued so far with what `cards` holds for its key; a key it lacks is
  /// never answered. Returns the keys asked.
  std::vector<std::string> serve(const std::map<std::string, core::Group>& cards) {
    std::vector<std::string> asked;
    while (auto next = rx.try_recv()) {
      auto* query = std::get_if<command::KadQuery>(&next->value);
      if (!query) continue;
      const std::string key(query->key.begin(), query->key.end());
      asked.push_back(key);
      auto [outcome, lookup] = p2p::oneshot<std::optional<core::Group>>();
      (void)query->reply.send(std::move(lookup));
      if (auto found = cards.find(key); found != cards.end()) {
        (void)outcome.send(found->second);
      } else {
        silent.push_back(std::move(outcome));
      }
    }
    return asked;
  }
  std::vector<std::string> run_for(TaskDriver& task, p2p::Duration total, const std::map<std::string, core::Group>& cards) {
    std::vector<std::string> asked;
    for (p2p::Duration passed{}; passed < total; passed += 100ms) {
      task.advance(100ms);
      for (auto& key : serve(cards)) asked.push_back(std::move(key));
    }
    return asked;
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store = core::open_store(folder.path() / "db").value();
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(64);
  SwarmCommandReceiver& rx = queue.second;
  AppState state{queue.first, timers, downloads::make_download_parts};
  testing::EmittedEvents emitted;
  std::vector<p2p::OneshotSender<std::optional<core::Group>>> silent;
  p2p::testing::LogCapture log;
};

TEST_F(GroupMetaSweepRun, ACardWithAnEarlierCreationTimeCorrectsTheRecord) {
  add_group("g-late", 1'700'000'000, 1'600'000'000);
  add_group("g-early", 1'700'000'000, 1'800'000'000);
  add_group("g-zero", 0, 0);
  add_group("g-mute", -5, 0);
  core::Group card;
  card.id = "g-late";
  card.name = "Vecinos";
  card.created_at = 1'550'000'000;
  core::Group same;
  same.id = "g-zero";
  same.name = "grupo_g-zero";
  const std::map<std::string, core::Group> cards = {{"grp:g-late", card}, {"grp:g-zero", same}};

  TaskDriver task(timers, p2p::boxed(group_meta_sweep(state, store, emitted.emitter())));
  EXPECT_TRUE(run_for(task, 89900ms, cards).empty());
  EXPECT_EQ(run_for(task, 200ms, cards), (std::vector<std::string>{"grp:g-late"}));
  const auto stored = core::get_group(*store, "g-late").value();
  EXPECT_EQ(stored->created_at, 1'550'000'000);
  EXPECT_EQ(stored->name, "Vecinos");
  EXPECT_EQ(log.lines_with("[SWEEP] Ficha de g-late corregida").size(), 1u);
  EXPECT_EQ(emitted.events, (std::vector<std::pair<std::string, std::string>>{{"groups-changed", "\"meta-sweep\""}}));

  // The group without messages that needs nothing is skipped without a pause; the answer that
  // changes nothing writes nothing; the lookup that gets no answer is given up after 4 s.
  EXPECT_EQ(run_for(task, 2s, cards), (std::vector<std::string>{"grp:g-zero"}));
  EXPECT_EQ(run_for(task, 2100ms, cards), (std::vector<std::string>{"grp:g-mute"}));
  EXPECT_FALSE(task.done());
  run_for(task, 3900ms, cards);
  EXPECT_FALSE(task.done());
  run_for(task, 2200ms, cards);
  EXPECT_TRUE(task.done());
  EXPECT_EQ(emitted.events.size(), 1u);
  EXPECT_EQ(core::get_group(*store, "g-mute").value()->created_at, -5);
}

// A group stored without a creator, as a join that found no card leaves it, learns it from the
// card that proves it: stored quietly, as nothing shown changed. A card that names a creator
// without the proof leaves it as it was.
TEST_F(GroupMetaSweepRun, ACardProvesTheCreatorOfAGroupStoredWithoutOne) {
  const Bytes creator = core::testing::peer_id_of(core::testing::keypair_from_seed(0x11));
  core::Group card = core::testing::proven_group("Senderismo", creator);
  card.creator_name = "Ana";
  core::Group claim = core::testing::proven_group("Club", creator);
  claim.creator_peer_id = kCreator;
  claim.creator_name = "Mallory";
  for (auto* group : {&card, &claim}) {
    add_group(group->id, group->created_at, 0, Bytes{});
    group->name = "grupo_" + group->id;  // as stored: only the creator is new
  }
  TaskDriver task(timers, p2p::boxed(group_meta_sweep(state, store, emitted.emitter())));
  (void)run_for(task, 98000ms, {{"grp:" + card.id, card}, {"grp:" + claim.id, claim}});
  EXPECT_TRUE(task.done());
  const auto stored = core::get_group(*store, card.id).value();
  EXPECT_EQ(stored->creator_peer_id, creator);
  EXPECT_EQ(stored->creator_name, "Ana");
  EXPECT_EQ(stored->created_at_ns, card.created_at_ns);
  EXPECT_TRUE(core::get_group(*store, claim.id).value()->creator_peer_id.empty());
  EXPECT_TRUE(emitted.events.empty());
}

}  // namespace
}  // namespace corvetail::app
