// The seal task's watch over the account's album messages, over a real store whose triggers
// fill the album card journal: the full first round, then rounds that report only the own
// album messages a change can have made stale, and the ancestor walk that bounds them.
#include "app/vault/cards/album_message_watch.hpp"

#include <gtest/gtest.h>

#include "app/vault/cards/album_messages.hpp"
#include "core/store/album_card_changes.hpp"
#include "core/store/albums.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/settings.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::app {
namespace {

using core::testing::ok;

const Bytes kWatchOwn(38, 1);
const Bytes kOther(38, 2);

class AlbumMessageWatchTest : public core::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ok(core::create_album_message_index(store()));
  }

  void post(const std::string& group, const std::string& id, const std::string& text, const Bytes& sender = kWatchOwn,
            const std::string& type = std::string(kAlbumCardType)) {
    core::ChatMessage message;
    message.group_id = group;
    message.id = id;
    message.sender_peer_id = sender;
    message.media_type = type;
    message.media_filename = "Viaje";
    message.text = text;
    message.timestamp = 100;
    ok(core::insert_message(store(), message));
  }

  // The (group, id) pairs a round reports; fails the test when the round fails.
  std::vector<AlbumMessageKey> round() {
    auto collected = collect_round_album_messages(watch, store(), kWatchOwn);
    EXPECT_TRUE(collected) << collected.error();
    std::vector<AlbumMessageKey> keys;
    if (collected) {
      for (const auto& m : collected->messages) keys.emplace_back(m.group_id, m.id);
      last_full = collected->full;
    }
    return keys;
  }

  AlbumMessageWatch watch;
  bool last_full = false;
};

using Keys = std::vector<AlbumMessageKey>;

TEST_F(AlbumMessageWatchTest, FullRoundThenOnlyWhatTheJournalNames) {
  post("g", "m1", R"({"files":[{"cid":"a","filename":"a.jpg"},{"cid":"b","filename":"b.jpg"}]})");
  post("g", "theirs", R"({"files":[{"cid":"c","filename":"c.jpg","key":"kc"}]})", kOther);
  ASSERT_TRUE(set_album_source(store(), "g", "m1", "R"));

  EXPECT_EQ(round(), (Keys{{"g", "m1"}}));
  EXPECT_TRUE(last_full);
  EXPECT_TRUE(watch.started);
  // The full round seeds the keys of every album message, whoever wrote it.
  EXPECT_EQ(ok(core::get_media_key(store(), "c"))->key_hex, "kc");
  EXPECT_EQ(watch.by_piece.at("b"), (AlbumMessageKeys{{"g", "m1"}}));
  EXPECT_EQ(watch.by_album.at("R"), (AlbumMessageKeys{{"g", "m1"}}));

  // Nothing changed: nothing reported.
  EXPECT_EQ(round(), Keys{});
  EXPECT_FALSE(last_full);

  // A new own message, another's message (its key seeded, itself not reported), a group key,
  // a key of a file the first lists, and a journal key seen twice: each message once, in order.
  post("h", "m2", R"({"files":[]})");
  post("h", "theirs2", R"({"files":[{"cid":"d","filename":"d.jpg","key":"kd"}]})", kOther);
  ok(core::upsert_media_key(store(), "a", "ka", "", 1));
  ok(core::upsert_media_key(store(), "a2", "ka2", "", 1));
  exec("INSERT INTO album_card_changes(key) VALUES ('gkey/h'), ('gkey/h'), ('mkey/live-manifest-key:nocolon')");
  EXPECT_EQ(round(), (Keys{{"g", "m1"}, {"h", "m2"}}));
  EXPECT_EQ(ok(core::get_media_key(store(), "d"))->key_hex, "kd");
  EXPECT_FALSE(watch.entries.contains({"h", "theirs2"}));

  // A live manifest's key names its album; one without a second ':' names nothing.
  exec("INSERT INTO album_card_changes(key) VALUES ('mkey/live-manifest-key:pk:R')");
  EXPECT_EQ(round(), (Keys{{"g", "m1"}}));

  // Edited into another type: out of the watch, not reported.
  exec("UPDATE messages SET media_type = 'image/jpeg' WHERE id = 'm1'");
  EXPECT_EQ(round(), Keys{});
  EXPECT_FALSE(watch.entries.contains({"g", "m1"}));
  EXPECT_FALSE(watch.by_album.contains("R"));
  EXPECT_FALSE(watch.by_piece.contains("a"));
  // Deleted: out of the watch, and its wait for an album is gone.
  ok(core::set_config(store(), "album-wait:h:m2", "5"));
  exec("DELETE FROM messages WHERE id = 'm2'");
  EXPECT_EQ(round(), Keys{});
  EXPECT_FALSE(watch.entries.contains({"h", "m2"}));
  EXPECT_FALSE(ok(core::get_config(store(), "album-wait:h:m2")));
}

TEST_F(AlbumMessageWatchTest, AlbumChangesReachTheMessagesOfEveryAncestor) {
  ok(core::create_album(store(), "R", "Viaje"));
  ok(core::create_album(store(), "C", "Playa"));
  ok(core::update_album_parent(store(), "C", "R"));
  post("g", "top", R"({"files":[]})");
  post("g", "other", R"({"files":[{"cid":"z","filename":"z.jpg"}]})");
  ASSERT_TRUE(set_album_source(store(), "g", "top", "R"));
  EXPECT_EQ(round(), (Keys{{"g", "other"}, {"g", "top"}}));

  // A file joining the sub-album marks the message of the album above it.
  ok(core::add_file_to_album(store(), "f", "C"));
  EXPECT_EQ(round(), (Keys{{"g", "top"}}));

  // A key for a file no message lists still reaches the albums that hold it.
  ok(core::upsert_media_key(store(), "f", "kf", "", 1));
  EXPECT_EQ(round(), (Keys{{"g", "top"}}));

  // A message that cannot be reported now is reported by a later round without a new entry.
  watch.pending.insert({"g", "other"});
  EXPECT_EQ(round(), (Keys{{"g", "other"}}));
}

TEST_F(AlbumMessageWatchTest, AncestorChainsStopAtSixtyFourStepsAndCycles) {
  for (int i = 0; i <= 70; ++i) {
    ok(core::create_album(store(), "a" + std::to_string(i), "x"));
    if (i > 0) ok(core::update_album_parent(store(), "a" + std::to_string(i), "a" + std::to_string(i - 1)));
  }
  const auto chain = album_ancestor_chain(store(), "a70");
  ASSERT_EQ(chain.size(), 65u);
  EXPECT_EQ(chain.front(), "a70");
  EXPECT_EQ(chain.back(), "a6");
  EXPECT_EQ(album_ancestor_chain(store(), "a0"), std::vector<std::string>{"a0"});
  EXPECT_EQ(album_ancestor_chain(store(), "missing"), std::vector<std::string>{"missing"});

  // A cycle stored behind the moves' back is walked once round.
  exec("UPDATE shared_albums SET parent_id = 'a2' WHERE id = 'a0'");
  EXPECT_EQ(album_ancestor_chain(store(), "a2"), (std::vector<std::string>{"a2", "a1", "a0"}));
}

}  // namespace
}  // namespace corvetail::app
