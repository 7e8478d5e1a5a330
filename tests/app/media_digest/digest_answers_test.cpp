// Both sides of a media digest answer: what this node tells a peer (over a real store) and how
// the answers the node gets are merged into its shared digest state.
#include <gtest/gtest.h>

#include "app/media_digest/digest_queries.hpp"
#include "app/media_digest/media_digest_pass.hpp"
#include "app/media_digest/media_digest_state.hpp"
#include "core/store/groups.hpp"
#include "core/store/media_digest_counts.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

class DigestSummaryTest : public core::testing::StoreTest {
 protected:
  void group(const std::string& id) {
    core::Group held;
    held.id = id;
    held.name = id;
    ASSERT_TRUE(core::upsert_group(store(), held));
  }
  void media(const std::string& group_id, const std::string& id, std::uint8_t sender, std::int64_t at) {
    auto message = core::testing::text_message(group_id, id, sender, at);
    message.media_cid = std::string(64, 'a') + id;
    ASSERT_TRUE(core::insert_message(store(), message));
  }
};

TEST_F(DigestSummaryTest, CountsNewerMediaOfHeldGroupsOnlyNotTheRequestersOwn) {
  group("g1");
  group("g2");
  group("chat-1");
  core::DirectChatRow chat;
  chat.chat_id = "chat-1";
  chat.peer = core::testing::peer(9);
  ASSERT_TRUE(core::insert_direct_chat(store(), chat));
  media("g1", "old", 1, 10);
  media("g1", "new1", 1, 30);
  media("g1", "new2", 2, 40);
  media("g1", "mine", 7, 50);                                                  // the requester's own
  ASSERT_TRUE(core::insert_message(store(), core::testing::text_message("g1", "text", 1, 60)));  // no media
  media("g2", "g2old", 1, 5);                                                  // nothing newer
  media("chat-1", "secret", 9, 90);
  media("gone", "unheld", 1, 90);  // messages of a group no longer held

  const std::vector<core::DigestEntry> asked = {
      {"chat-1", 0}, {"g2", 20}, {"gone", 0}, {"g1", 20}, {"nadie", 0}};
  EXPECT_EQ(core::media_digest_summary(store(), asked, core::testing::peer(7)),
            (std::vector<core::DigestCount>{{"g1", 2}}));
}

// What this node asks its peers about names no private chat, and names nothing when the store
// cannot tell which groups are chats; the answer it gives a peer is empty then too.
TEST_F(DigestSummaryTest, NoPrivateChatIsNamedEvenWhenTheChatsCannotBeRead) {
  group("g1");
  media("chat-1", "secret", 9, 90);
  core::DirectChatRow chat;
  chat.chat_id = "chat-1";
  chat.peer = core::testing::peer(9);
  ASSERT_TRUE(core::insert_direct_chat(store(), chat));
  for (const char* id : {"g1", "chat-1", "g0"}) {
    ASSERT_TRUE(core::set_config(store(), std::string("read_ts:") + id, "5"));
  }
  EXPECT_EQ(digest_entries(store()), (std::vector<core::DigestEntry>{{"g0", 5}, {"g1", 5}}));

  p2p::testing::LogCapture log;
  exec("DROP TABLE direct_chats");
  EXPECT_TRUE(digest_entries(store()).empty());
  EXPECT_TRUE(core::media_digest_summary(store(), {{"chat-1", 0}}, core::testing::peer(7)).empty());
  EXPECT_EQ(log.lines_with("[PCHAT] no se pudo leer la lista de chats directos").size(), 2u);
}

TEST(MediaDigestState, AStandingOnlyImproves) {
  MediaDigestState state;
  struct Step {
    std::vector<core::DigestEntry> asked;
    std::vector<core::DigestCount> answer;
    bool changed;
    DigestStanding standing;  // of g1 afterwards
  };
  const Step steps[] = {
      {{{"g1", 100}}, {{"g1", 3}}, true, {100, 3}},
      {{{"g1", 100}}, {{"g1", 5}}, true, {100, 5}},    // a larger count for the same time
      {{{"g1", 100}}, {{"g1", 4}}, false, {100, 5}},   // a smaller one does not lower it
      {{{"g1", 90}}, {{"g1", 50}}, false, {100, 5}},   // an older asked time never wins
      {{{"g1", 200}}, {{"g1", 1}}, true, {200, 1}},    // a later asked time does
      {{{"g2", 1}}, {{"g1", 9}}, false, {200, 1}},     // g1 was not asked
      {{{"g1", 200}}, {}, false, {200, 1}},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(state.merge(step.asked, step.answer), step.changed);
    EXPECT_EQ(state.standing("g1"), step.standing);
  }
  EXPECT_EQ(state.standing("g2"), std::nullopt);
}

TEST(DigestQueries, AnAnswerIsMergedAgainstWhatWasAskedAndTellsOnlyOnChange) {
  auto state = std::make_shared<MediaDigestState>();
  int told = 0;
  DigestQueries queries(state, [&] { ++told; });
  const auto peer = p2p::PeerId::random();
  std::uint64_t next_id = 1;
  const auto send = [&](const p2p::PeerId&, core::MediaDigestRequest) { return next_id++; };
  const auto connected = [](const p2p::PeerId&) { return true; };
  queries.send({{peer}, {{"g1", 10}}}, connected, send);
  queries.send({{peer}, {{"g1", 10}}}, connected, send);

  using Event = core::MediaDigestEvent;
  using Message = p2p::request_response::RequestResponseMessage<core::MediaDigestRequest, core::MediaDigestResponse>;
  EXPECT_TRUE(queries.settle(Event{Event::Message{peer, Message{Message::Response{{1}, {{"g1", 2}, {"g9", 7}}}}}}));
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(queries.settle(Event{Event::Message{peer, Message{Message::Response{{2}, {{"g1", 2}}}}}}));
  EXPECT_EQ(told, 1) << "nothing changed";
  EXPECT_FALSE(queries.settle(Event{Event::Message{peer, Message{Message::Response{{2}, {{"g1", 8}}}}}}));
  EXPECT_EQ(state->standing("g1"), (DigestStanding{10, 2}));
  EXPECT_EQ(state->standing("g9"), std::nullopt);
}

}  // namespace
}  // namespace corvetail::app
