// The relay status every 5 s, and the client task's own start, on a stand-in client.
#include "app/nostr/nostr_status_loop.hpp"

#include "app/nostr/announce_retraction.hpp"
#include "app/nostr/nostr_client_task.hpp"
#include "core/store/settings.hpp"
#include "tests/app/nostr/discovery_fixture.hpp"
#include "tests/app/nostr/fake_nostr_client.hpp"


namespace corvetail::app::nostr {
namespace {

using namespace std::chrono_literals;
using app::testing::TaskDriver;

class NostrStatusTest : public testing::DiscoveryFixture {
 protected:
  // The text is copied out while the lock is held, so the caller can compare it after the lock is
  // gone.
  std::string nostr_line() {
    std::lock_guard lock(network_status->mutex);
    return network_status->record.nostr_status;
  }
  // The same object is given to the code under test, so a test can change relay states between
  // steps and read the recorded calls afterwards.
  std::shared_ptr<testing::FakeNostrClient> client = std::make_shared<testing::FakeNostrClient>();
};

// The total counts every configured relay, including one the client was not given and one whose
// url is invalid, hence 1/4 with a single connection.
TEST_F(NostrStatusTest, CountsOnlyConnectedRelaysAndTellsChanges) {
  const std::vector<std::string> relays = {"ws://a", "ws://b", "ws://missing", "bad url"};
  (void)client->add_relay("ws://a");
  (void)client->add_relay("ws://b");
  client->states["ws://a"] = RelayStatus::Connected;
  client->states["ws://b"] = RelayStatus::Disconnected;
  // The final 1 is the connected count the loop starts from. The first round also finds 1, so it
  // updates the status line without sending an event.
  TaskDriver loop(timers, p2p::boxed(run_nostr_status_loop({client, relays, events.emitter(), nostr_status, network_status, timers, 1})));
  loop.advance(5s);
  EXPECT_EQ(nostr_line(), "Conectado (1/4 relays)");
  EXPECT_TRUE(events_named("nostr-status").empty()) << "the count the task started with";
  {
    // The guard lives in its own block so that the mutex is free again before the loop next runs
    // on this thread.
    std::lock_guard lock(nostr_status->mutex);
    ASSERT_EQ(nostr_status->record.relays.size(), 4u);
    EXPECT_EQ(nostr_status->record.relays[1].status, "fail");
    EXPECT_EQ(nostr_status->record.relays[3].url, "bad url");
  }
  // Connecting does not count as connected, so the count falls from 1 to 0 and the change is told
  // once; the round after it finds 0 again and stays silent.
  client->states["ws://a"] = RelayStatus::Connecting;
  loop.advance(5s);
  EXPECT_EQ(nostr_line(), "Error: sin relays");
  EXPECT_EQ(events_named("nostr-status"), std::vector<std::string>{"\"Error: sin relays\""});
  EXPECT_EQ(log.lines_with("[NOSTR] Relay count changed: 1 → 0 (0/4)").size(), 1u);
  loop.advance(5s);
  EXPECT_EQ(events_named("nostr-status").size(), 1u);
}

// The keys are derived before anything is connected, so a bad phrase ends the task with the client
// cell still null and no connect call.
TEST_F(NostrStatusTest, AnInvalidPhraseStopsEverything) {
  NostrClientTaskParts parts{context(), {}, {{"ws://a"}, {"ws://a"}}, nullptr, [this](NostrKeys) { return client; }};
  state.account->replace_seed_phrase("not a phrase");
  TaskDriver task(timers, p2p::boxed(run_nostr_client(parts)));
  task.advance(3s);
  EXPECT_TRUE(task.done());
  // rfind with position 0 tests for a prefix; the rest of the message is left open. The event
  // carries a different, shorter text than the status line.
  EXPECT_EQ(nostr_line().rfind("Error: mnemonic", 0), 0u) << nostr_line();
  EXPECT_EQ(events_named("nostr-status"), std::vector<std::string>{"\"Error: clave invalida\""});
  EXPECT_EQ(parts.cells.client->get(), nullptr);
  EXPECT_EQ(client->connects, 0);
}

TEST_F(NostrStatusTest, ClientTaskConnectsQueriesSubscribesAndFollows) {
  // Kept outside the parts so the test can read what the task stores; both copies point to the
  // same cells.
  NostrCells cells;
  NostrClientTaskParts parts{context(), cells, {{"ws://a", "ws://b", "nonsense"}, {"ws://a", "ws://b"}}, nullptr,
                             [this](NostrKeys) { return client; }};
  state.account->replace_seed_phrase("leader monkey parrot ring guide accident before fence cannon height naive bean");
  // One relay of the three is connected. The refused url stays in the total, which is why the line
  // below reads 1/3.
  client->states["ws://a"] = RelayStatus::Connected;
  TaskDriver task(timers, p2p::boxed(run_nostr_client(parts)));
  task.advance(3s);
  EXPECT_EQ(events_named("nostr-status"), std::vector<std::string>{"\"Conectando...\""});
  EXPECT_EQ(cells.own_pubkey->get(), "17162c921dc4d2518f9a101db33695df1afb56ab82f5ff3e5da6eec3ca5cd917");
  EXPECT_EQ(log.lines_with("[NOSTR] Failed to add relay nonsense").size(), 1u);
  task.advance(3s);
  EXPECT_EQ(nostr_line(), "Conectado (1/3 relays)");
  {
    std::lock_guard lock(network_status->mutex);
    const auto& lines = network_status->record.strategies;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().name, "Nostr Discovery");
    EXPECT_EQ(lines.back().detail, "1 relays leídos; este aparato no publica su ubicación");
  }
  task.advance(17s, 250ms);
  // The windowed query found nothing, so one without the window followed.
  ASSERT_EQ(client->queries.size(), 2u);
  // No since means no time window, so older announcements can be found as well.
  EXPECT_FALSE(client->queries[1].filter.since);
  ASSERT_EQ(client->subscriptions.size(), 1u);
  EXPECT_EQ(client->subscriptions[0].limit, 20u);
  // The shutdown notice ends the task, and poll lets it react without moving the clock.
  client->stream->push(notification::Shutdown{});
  task.poll();
  EXPECT_TRUE(task.done());
  EXPECT_EQ(spawned.size(), 2u) << "the status loop and the Nerve health check (no store: no retraction)";
}

class RetractionTest : public ::testing::Test {
 protected:
  core::SqliteStore& store() { return *store_; }
  // The clock is fixed at 1700000000, the value later expected in the marker. A null key means
  // there is no separate announcement key.
  RetractionParts parts(const NostrKeys* key) { return {client, store_, timers, key, [] { return std::int64_t{1'700'000'000}; }}; }
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  corvetail::testing::TempFolder folder;
  // Must come after folder: members are built in order and destroyed in reverse, so the folder
  // exists before the database opens and outlasts this handle.
  core::SqliteStorePtr store_ = *core::open_store(folder.path() / "db");
  std::shared_ptr<testing::FakeNostrClient> client = std::make_shared<testing::FakeNostrClient>();
  p2p::testing::LogCapture log;
};

// The marker is looked up before any sending, so the task simply ends.
TEST_F(RetractionTest, MarkerPresentMeansNothingIsSent) {
  ASSERT_TRUE(core::set_config(store(), kAnnounceRetiredKey, ""));
  TaskDriver task(timers, p2p::boxed(retract_old_announcement(parts(nullptr))));
  task.advance(10s);
  EXPECT_TRUE(task.done());
  EXPECT_TRUE(client->sent.empty());
}

TEST_F(RetractionTest, RetriesEvery300SecondsUntilOneRelayTakesIt) {
  // An outcome that names no accepting relay counts as a failure and leads to another try.
  client->publish_verdict = PublishOutcome{};
  SecretKey secret{};
  secret[31] = 3;
  // The parts hold a pointer to this key, so it is declared before the task and outlives it.
  const auto key = *NostrKeys::from_secret(secret);
  TaskDriver task(timers, p2p::boxed(retract_old_announcement(parts(&key))));
  task.advance(10s);
  ASSERT_EQ(client->sent.size(), 1u);
  EXPECT_EQ(client->sent[0].pubkey, key.public_key_hex()) << "signed with the announcement key";
  EXPECT_TRUE(verify_event(client->sent[0]));
  EXPECT_EQ(log.lines_with("no llegó a ningún relay").size(), 1u);
  // One relay accepts and one refuses, which is enough to finish. The next try is due 300 s after
  // the first: nothing more is sent at 299 s, and the following second completes it.
  client->publish_verdict = PublishOutcome{"", {"ws://a"}, {"ws://b"}};
  task.advance(299s, 1s);
  EXPECT_EQ(client->sent.size(), 1u);
  task.advance(1s);
  EXPECT_TRUE(task.done());
  // The marker is written after the success and holds the time from the clock, which keeps a later
  // start from sending again.
  EXPECT_EQ(*core::get_config(store(), kAnnounceRetiredKey), std::optional<std::string>("1700000000"));
  EXPECT_EQ(log.lines_with("Anuncio de antes retirado en 1 relays").size(), 1u);
}

// Without a key the task hands an unsigned draft to the client, so the call appears in drafts
// here.
TEST_F(RetractionTest, WithoutAnnouncementKeyTheClientSigns) {
  client->publish_verdict = PublishOutcome{"", {"ws://a"}, {}};
  TaskDriver task(timers, p2p::boxed(retract_old_announcement(parts(nullptr))));
  task.advance(10s);
  ASSERT_EQ(client->drafts.size(), 1u);
  EXPECT_EQ(client->drafts[0].kind, 10100u);
}

}  // namespace
}  // namespace corvetail::app::nostr
