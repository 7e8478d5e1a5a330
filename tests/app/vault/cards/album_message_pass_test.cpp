// The album-message pass over a real store: own album messages in a private chat are matched
// to the local album with exactly their files, an ambiguous match and a 30-day wait give up
// with an empty source, other people's messages are never searched, and what stays open is
// handed back as undecided without making the pass unclean.
#include "app/vault/cards/album_message_pass.hpp"

#include <gtest/gtest.h>

#include "app/vault/cards/album_messages.hpp"
#include "core/store/album_card_changes.hpp"
#include "core/store/albums.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::app {
namespace {

using core::testing::ok;

// The pass runs as this account and post() uses it as the default sender, so a message counts as
// another person's only when a test passes different bytes.
const Bytes kOwn(38, 1);
// In seconds, and larger than thirty days, so that a wait begun exactly 2,592,000 s earlier still
// has a positive start, 7,408,000.
constexpr std::int64_t kNow = 10'000'000;

class AlbumMessagePassTest : public core::testing::StoreTest {
 protected:
  // The direct chat row is what makes "pc" a private chat; every message in these tests is posted
  // there.
  void SetUp() override {
    StoreTest::SetUp();
    ok(core::create_album_message_index(store()));
    core::DirectChatRow chat;
    chat.chat_id = "pc";
    chat.peer = Bytes(38, 9);
    ok(core::insert_direct_chat(store(), chat));
  }

  // `files` is spliced unescaped between the brackets of the "files" array, so it must be
  // comma-separated JSON objects; "" yields an empty list.
  void post(const std::string& id, const std::string& name, const std::string& files, const Bytes& sender = kOwn) {
    core::ChatMessage message;
    message.group_id = "pc";
    message.id = id;
    message.sender_peer_id = sender;
    message.media_type = std::string(kAlbumCardType);
    message.media_filename = name;
    message.text = R"({"files":[)" + files + "]}";
    message.timestamp = 100;
    ok(core::insert_message(store(), message));
  }

  void album(const std::string& id, const std::string& name, const std::vector<std::string>& cids) {
    ok(core::create_album(store(), id, name));
    for (const auto& cid : cids) ok(core::add_file_to_album(store(), cid, id));
  }

  std::optional<std::string> config(const std::string& key) { return ok(core::get_config(store(), key)); }

  // The watch belongs to the fixture, so repeated passes within one test carry on from the state
  // the earlier ones left in it.
  AlbumPassResult pass(std::int64_t now = kNow) { return run_album_message_pass(watch, store(), kOwn, now); }

  AlbumMessageWatch watch;
};

constexpr const char* kXY = R"({"cid":"x","filename":"x.jpg"},{"cid":"y","filename":"y.jpg"})";

TEST_F(AlbumMessagePassTest, MatchesGivesUpAndWaits) {
  album("A", "Viaje", {"x", "y"});
  album("B", "Fiesta", {"x", "y"});
  album("C", "Fiesta", {"y", "x"});
  post("found", "Viaje", kXY);
  post("twice", "Fiesta", kXY);
  post("empty", "Viaje", "");
  post("settled", "Viaje", kXY);
  // An empty source recorded beforehand counts as an answer: although album A would fit this
  // message, the pass must neither replace the source nor start a wait.
  ASSERT_TRUE(set_album_source(store(), "pc", "settled", ""));
  post("theirs", "Viaje", kXY, Bytes(38, 2));

  auto result = pass();
  EXPECT_TRUE(result.clean);
  // Only the own account's album messages are gathered.
  EXPECT_EQ(result.round_messages.size(), 4u);
  EXPECT_EQ(result.own_messages.size(), 4u);
  // A is the only album with both the name "Viaje" and exactly the files x and y.
  EXPECT_EQ(config("album-source:pc:found"), "A");
  // B and C share the name and hold the same two files, added in opposite order. Order does not
  // tell them apart, so two candidates remain and the source is stored empty.
  EXPECT_EQ(config("album-source:pc:twice"), "");
  EXPECT_EQ(config("album-source:pc:settled"), "");
  EXPECT_FALSE(config("album-wait:pc:settled"));
  EXPECT_FALSE(config("album-source:pc:theirs"));
  EXPECT_FALSE(config("album-wait:pc:theirs"));
  // An empty file list never matches: it starts waiting, undecided but not an error.
  EXPECT_FALSE(config("album-source:pc:empty"));
  EXPECT_EQ(config("album-wait:pc:empty"), std::to_string(kNow));
  EXPECT_EQ(result.undecided, (AlbumMessageKeys{{"pc", "empty"}}));
}

TEST_F(AlbumMessagePassTest, WaitRecordsAndTheirThirtyDays) {
  struct Case {
    const char* stored;
    std::optional<std::string> source;  // after the pass
    std::string wait;                   // after the pass; "" for none
  };
  const std::int64_t days30 = 2'592'000;
  // Text that is no 64-bit integer restarts the wait at kNow, while a readable one is kept exactly
  // as stored, plus sign included. The last row is the smallest 64-bit value: a plain kNow minus
  // start would overflow there, yet it must count as expired.
  const std::vector<Case> cases = {
      {nullptr, std::nullopt, std::to_string(kNow)},
      {"", std::nullopt, std::to_string(kNow)},
      {"12a", std::nullopt, std::to_string(kNow)},
      {"--5", std::nullopt, std::to_string(kNow)},
      {"99999999999999999999", std::nullopt, std::to_string(kNow)},
      {"+9000000", std::nullopt, "+9000000"},
      {"7408001", std::nullopt, "7408001"},  // 2,591,999 s ago
      {"7408000", "", ""},                   // exactly 30 days ago
      {"-9223372036854775808", "", ""},
  };
  ASSERT_EQ(kNow - 7408000, days30);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    // The row's index, taken from its address, names the message; `c` must therefore stay a
    // reference into `cases`.
    const std::string id = "m" + std::to_string(&c - cases.data());
    post(id, "Nadie", R"({"cid":"q","filename":"q.jpg"})");
    if (c.stored) ok(core::set_config(store(), "album-wait:pc:" + id, c.stored));
    auto result = pass();
    EXPECT_TRUE(result.clean);
    EXPECT_EQ(config("album-source:pc:" + id), c.source);
    EXPECT_EQ(config("album-wait:pc:" + id).value_or(""), c.wait);
    EXPECT_EQ(result.undecided.contains({"pc", id}), !c.source.has_value());
    ok(core::delete_config(store(), "album-wait:pc:" + id));
    // Store and watch are shared by all rows, so this row's message is settled with an empty
    // source to keep later passes from taking it up again.
    ok(core::set_config(store(), "album-source:pc:" + id, ""));
  }
}

TEST_F(AlbumMessagePassTest, AnIncompleteVaultLeavesEveryMessageToMatchUndecided) {
  album("A", "Viaje", {"x", "y"});
  post("found", "Viaje", kXY);
  // With this flag set even the unique match with album A is not recorded, and no wait starts, so
  // the thirty days do not run meanwhile.
  ok(core::set_config(store(), "acct:vault_partial", "1"));
  auto result = pass();
  EXPECT_FALSE(result.clean);
  EXPECT_EQ(result.undecided, (AlbumMessageKeys{{"pc", "found"}}));
  EXPECT_FALSE(config("album-source:pc:found"));
  EXPECT_FALSE(config("album-wait:pc:found"));
}

// The default outcome is clean; each further case changes one field alone, showing that any of the
// three is enough to make it unclean.
TEST(AlbumPassOutcome, CleanOnlyWithoutErrorsAndSettled) {
  EXPECT_TRUE(report_album_pass_outcome({}));
  EXPECT_FALSE(report_album_pass_outcome({std::string("disco lleno")}));
  EXPECT_FALSE(report_album_pass_outcome({std::nullopt, 1, false}));
  EXPECT_FALSE(report_album_pass_outcome({std::nullopt, 0, true}));
}

}  // namespace
}  // namespace corvetail::app
