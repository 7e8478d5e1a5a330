// How the community sees a person, over a real store: the global score, the group figures and
// the card of a peer id.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/commands/messages/message_commands.hpp"
#include "app/commands/messages/peer_reputation.hpp"
#include "app/downloads/download_parts.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"

namespace corvetail::app::testing {
namespace {

using nlohmann::json;

// Drives three commands, get_global_score, get_peer_reputation and lookup_peer, against a real
// store whose rows the tests write themselves. The helpers put raw messages, likes, reports and
// SQL rows in place, then a test calls a command and compares its answer or its refusal. The
// figures tests work in group "g", so rows and request have to agree on that id. Ana is a fresh
// random peer for each test, and the person asked about in nearly every call.
class ReputationCommandsTest : public CommandTest {
 protected:
  void SetUp() override { start_account(kAbandonPhrase); }

  // Binds `peer_text` as ?1, the one value it can bind, so a statement that needs more has to
  // splice it into its text. A failed ASSERT here ends only this helper: the failure is recorded
  // and the calling test runs on.
  void sql(const std::string& statement, const std::string& peer_text) {
    auto writer = store->lock_writer();
    ASSERT_TRUE(core::execute_sql(*writer, statement, peer_text));
  }

  // The sender is stored as the peer id's bytes, while likes and reports hold the same kind of id
  // as base58 text.
  void message_by(const p2p::PeerId& sender, const std::string& id, const std::string& name) {
    core::ChatMessage message;
    message.id = id;
    message.group_id = "g";
    message.timestamp = 1000;
    message.text = "hola";
    message.sender_name = name;
    message.sender_peer_id = sender.to_bytes();
    ASSERT_TRUE(core::insert_message(*store, message));
  }

  // `score` is the weight of this one vote, not a running total. The row id joins message and
  // voter, so two voters on one message get different ids.
  void like(const std::string& message_id, const p2p::PeerId& voter, double score) {
    auto writer = store->lock_writer();
    ASSERT_TRUE(core::execute_sql(*writer,
                                  "INSERT INTO likes (id, group_id, message_id, voter_peer_id, voter_score, timestamp) "
                                  "VALUES (?1, 'g', ?2, ?3, ?4, 1)",
                                  message_id + voter.to_base58(), message_id, voter.to_base58(), score));
  }

  void report(const std::string& message_id, const p2p::PeerId& reporter, double score) {
    auto writer = store->lock_writer();
    ASSERT_TRUE(core::execute_sql(*writer,
                                  "INSERT INTO reports (id, group_id, message_id, reporter_peer_id, reporter_score, "
                                  "reason, timestamp) VALUES (?1, 'g', ?2, ?3, ?4, 'spam', 1)",
                                  message_id + reporter.to_base58(), message_id, reporter.to_base58(), score));
  }

  p2p::PeerId ana = p2p::PeerId::random();
};

// The stored 0.05 differs from the 0.5 given when no row matches, so the last call shows that a
// trailing space is neither trimmed nor refused: it simply finds no row.
TEST_F(ReputationCommandsTest, GlobalScoreIsTheStoredOneOrAHalfByTheExactText) {
  const auto text = ana.to_base58();
  EXPECT_EQ(answer_json(get_global_score, {{"peerId", text}}), json(0.5));
  sql("INSERT INTO global_reputation (peer_id, global_score) VALUES (?1, 0.05)", text);
  EXPECT_EQ(answer_json(get_global_score, {{"peerId", text}}), json(0.05));
  EXPECT_EQ(answer_json(get_global_score, {{"peerId", text + " "}}), json(0.5));
}

TEST_F(ReputationCommandsTest, GroupFiguresFollowTheFormulaFromTheRawCounts) {
  const auto text = ana.to_base58();
  const auto now = core::store_now_seconds();
  struct Case {
    const char* what;
    std::int64_t media_sent;
    std::optional<std::string> first_seen;
    double score;
    double days;
  };
  // Expected scores are worked out by hand: three media give 0.2 * log2(1 + 3) = 0.4, and 45 days
  // add 0.15 * log2(46) / 10, about 0.083. The leading "+" of the last first-seen must still be
  // read as a number.
  const Case cases[] = {
      {"nothing at all", 0, std::nullopt, 0.0, 0.0},
      {"a first-seen that is no number", 0, "abc", 0.0, 0.0},
      {"media sent, nothing else", 3, std::nullopt, 0.4, 0.0},
      {"45 days", 3, "+" + std::to_string(now - 45 * 86'400), 0.4 + 0.15 * std::log2(46.0) / 10, 45.0},
  };
  // The order of the cases matters. The reputation row is replaced on each pass, but the
  // first-seen setting is not cleared, so the third case still runs with "abc" stored, which
  // counts as zero days. Placed after the 45 days, it would inherit them.
  for (const auto& c : cases) {
    sql("DELETE FROM reputation WHERE peer_id = ?1", text);
    sql("INSERT INTO reputation (group_id, peer_id, media_sent) VALUES ('g', ?1, " + std::to_string(c.media_sent) + ")",
        text);
    if (c.first_seen) {
      ASSERT_TRUE(core::set_config(*store, "rep:first_seen:g:" + text, *c.first_seen));
    }
    const auto figures = answer_json(get_peer_reputation, {{"peerId", text}, {"groupId", "g"}});
    EXPECT_NEAR(figures["group_score"].get<double>(), c.score, 1e-9) << c.what;
    EXPECT_EQ(figures["global_score"], figures["group_score"]) << c.what;
    // The tolerance of 0.001 days is about 86 seconds, room for the clock to move on after `now`
    // was read.
    EXPECT_NEAR(figures["days_active"].get<double>(), c.days, 0.001) << c.what;
    EXPECT_EQ(figures["is_new_user"], c.days < 30) << c.what;
    EXPECT_EQ(figures["media_sent"], c.media_sent) << c.what;
  }
}

TEST_F(ReputationCommandsTest, LikesAreCappedMutualOnesLeftOutAndReportsTakeTheReportsPart) {
  const auto bea = p2p::PeerId::random();
  const auto carla = p2p::PeerId::random();
  message_by(ana, "a1", "Ana");
  message_by(bea, "b1", "Bea");
  like("a1", bea, 4.0);      // Ana liked Bea back: left out
  like("b1", ana, 1.0);
  like("a1", carla, 20.0);
  report("a1", carla, 5.0);
  sql("INSERT INTO reputation (group_id, peer_id, media_sent) VALUES ('g', ?1, 1)", ana.to_base58());
  const auto figures = answer_json(get_peer_reputation, {{"peerId", ana.to_base58()}, {"groupId", "g"}});
  EXPECT_EQ(figures["likes_received"], json(20.0));
  EXPECT_EQ(figures["reports_received"], json(5.0));
  // One media item gives 0.2 * log2(1 + 1) = 0.2; the 0.25 is what likes and reports leave
  // together. Bea's 4.0 would have made the likes 24.
  EXPECT_NEAR(figures["group_score"].get<double>(), 0.25 + 0.2, 1e-9);
}

TEST_F(ReputationCommandsTest, RefusalsOfTheGroupFigures) {
  {
    // The inner block releases the writer before the commands run on the same store.
    auto writer = store->lock_writer();
    ASSERT_TRUE(core::execute_sql(*writer, "INSERT INTO direct_chats (chat_id) VALUES ('chat')"));
  }
  EXPECT_EQ(call(get_peer_reputation, {{"peerId", ana.to_base58()}, {"groupId", "chat"}}),
            CommandAnswer(command_failure("Esto no está disponible en un chat privado.")));
  // rfind with position 0 tests for a prefix, leaving the rest of the message open.
  EXPECT_EQ(call(get_peer_reputation, {{"peerId", "no-es-un-id"}, {"groupId", "g"}}).error().rfind("Invalid PeerId: ", 0),
            0u);
  EXPECT_EQ(call(lookup_peer, {{"peerId", ana.to_base58() + " "}}).error().rfind("PeerID invalido: ", 0), 0u);
}

TEST_F(ReputationCommandsTest, ThePeerCardNamesTheLatestNameAndWhetherConnected) {
  auto [tx, rx] = p2p::channel<SwarmCommand>(8);
  auto account = env.state.account;
  auto stores = env.state.store_cell;
  // The new state sends its swarm commands into `tx`, which the test answers itself. Account and
  // store cell are carried over so that the commands still find the running account and its rows.
  env = CommandEnv{AppState(tx, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts)};
  env.state.account = account;
  env.state.store_cell = stores;
  std::atomic<bool> stop{false};
  // Plays the network on its own thread, so a reply can come while the test thread is inside a
  // command. It names Ana as the only connected peer and drops every other command.
  std::thread network([&, rx = std::move(rx)]() mutable {
    while (!stop) {
      if (auto command = rx.try_recv()) {
        if (auto* asked = std::get_if<command::GetConnectedPeers>(&command->value)) asked->reply.send({ana});
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  message_by(ana, "a1", "Ana");
  const auto stranger = p2p::PeerId::random();
  // Compared as text, so the order of the keys and the spelling of the numbers count too.
  EXPECT_EQ(call(lookup_peer, {{"peerId", ana.to_base58()}}),
            CommandAnswer(R"({"peer_id":")" + ana.to_base58() + R"(","display_name":"Ana","global_score":0.5,"is_connected":true})"));
  const auto card = answer_json(lookup_peer, {{"peerId", stranger.to_base58()}});
  EXPECT_EQ(card["display_name"], "Desconocido");
  EXPECT_EQ(card["is_connected"], false);
  // Must come before the join, since the loop ends only on this flag. An ASSERT that returned from
  // the test body earlier would destroy a thread still joinable, which terminates the program.
  stop = true;
  network.join();
}

}  // namespace
}  // namespace corvetail::app::testing
