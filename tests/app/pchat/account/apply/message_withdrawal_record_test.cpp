// A message withdrawn on another device of the account, as this device applies its "msgdel/"
// record: over a real store, the host told which media pieces the message named.
#include "app/pchat/account/apply/message_withdrawal_record.hpp"

#include <gtest/gtest.h>

#include "core/account_state/acct_values.hpp"
#include "core/store/known_absent.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"

namespace corvetail::app::pchat {
namespace {

// Calls `apply_message_withdrawal` directly, one message id and one record value at a time, with
// no second device or sync pass. The messages live in a real store, while `TestEnv` collects what
// the host is asked to do: media to remove, events for the page and card retractions. The tests
// tell three results apart: an area name when a stored message went, success with no area when
// none did, and an error.
constexpr const char* kChat = "0123456789abcdef0123456789abcdef";

class MessageWithdrawalRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database lies inside `folder`, which is declared before `env`: members are destroyed in
    // reverse order, so `env` goes before the directory does.
    auto opened = core::open_store(folder.path() / "db");
    ASSERT_TRUE(opened) << opened.error().message;
    env.emplace(*opened);
  }
  core::SqliteStore& store() { return *env->host_store(); }
  // Also stores album cards, through `type`; an empty `cid` makes a message that names no media. A
  // failed ASSERT here leaves just this helper, and the calling test runs on.
  void store_photo(const std::string& id, const std::string& cid, const std::string& type = "image/jpeg") {
    core::ChatMessage row;
    row.id = id;
    row.group_id = kChat;
    row.sender_peer_id = Bytes(38, 7);
    row.timestamp = 1'700'000'000;
    row.media_cid = cid;
    row.media_type = type;
    ASSERT_TRUE(core::insert_message(store(), row));
  }
  bool holds(const std::string& id) { return core::get_message(store(), kChat, id).value().has_value(); }
  bool known_absent(const std::string& id) {
    return core::find_deleted_ids(store(), kChat, {id}).value().contains(id);
  }
  // An empty `value` stands for a record that was itself deleted, as opposed to one whose bytes do
  // not decode.
  Result<std::optional<std::string>> apply(const std::string& id, const std::optional<Bytes>& value) {
    return apply_message_withdrawal(*env, kChat, id, value);
  }

  corvetail::testing::TempFolder folder;
  std::optional<testing::TestEnv> env;
};

TEST_F(MessageWithdrawalRecord, TheMessageGoesAndTheHostWeighsTheMediaItNamed) {
  const std::string cid(64, 'a');
  store_photo("m1", cid);

  // The stored row and the record name the same cid, so the checks on media and event hold
  // whichever of the two it is taken from.
  auto applied = apply("m1", core::encode_message_deleted({cid}));
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(*applied, kMessagesArea);
  EXPECT_FALSE(holds("m1"));
  EXPECT_TRUE(known_absent("m1")) << "a copy arriving later is not stored";
  // The host keeps what a reshare or the vault still names.
  EXPECT_EQ(env->removed_media, std::vector<std::string>{cid});
  // One withdrawal gives exactly one event, and its payload is compared as text, so the order of
  // the JSON keys counts too.
  ASSERT_EQ(env->events.size(), 1u);
  EXPECT_EQ(env->events[0].first, "message-deleted");
  EXPECT_EQ(env->events[0].second,
            R"({"message_id":"m1","group_id":")" + std::string(kChat) + R"(","media_cid":")" + cid + R"("})");
}

// The other device's withdrawal of an album card may not have reached the conversation, so
// this device sends its own once; other messages' withdrawals are not sent again.
TEST_F(MessageWithdrawalRecord, AnAlbumCardsWithdrawalIsSentOnceMoreFromHere) {
  store_photo("card", "", "application/x-corvetail-album");
  store_photo("photo", std::string(64, 'b'));
  // Differs from the card type by one capital letter: the type is matched exactly, so this message
  // is deleted like the others but not retracted.
  store_photo("cased", "", "application/X-corvetail-album");
  for (const char* id : {"card", "photo", "cased"}) {
    auto applied = apply(id, core::encode_message_deleted({}));
    ASSERT_TRUE(applied) << id << ": " << applied.error().message;
    EXPECT_FALSE(holds(id)) << id;
  }
  // With no stored row there is no type to recognise a card by, so this id adds no retraction.
  ASSERT_TRUE(apply("never-here", core::encode_message_deleted({})));
  EXPECT_EQ(env->card_retractions, (std::vector<std::pair<std::string, std::string>>{{kChat, "card"}}));
}

TEST_F(MessageWithdrawalRecord, WhatIsNotAppliedOrChangesNothing) {
  struct Case {
    const char* name;
    bool stored;
    std::optional<Bytes> value;
    std::optional<std::string> error;
    // Checked together with `stored`, so it is false for a message that was never there.
    bool stays;         // the stored message is still there
    bool known_absent;  // recorded as withdrawn
  };
  // The first and last cases leave the message untouched, one as a success and one as an error.
  // The middle one changes no message yet still records the id, so a late copy would be refused.
  const std::vector<Case> cases = {
      {"a deleted record", true, std::nullopt, std::nullopt, true, false},
      {"a message this device never held", false, core::encode_message_deleted({}), std::nullopt, false, true},
      {"a value that does not decode", true, Bytes{0x0A, 0x05}, "registro ilegible", true, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Each case gets its own id, "m0" to "m2", because all of them share one store.
    const std::string id = "m" + std::to_string(i);
    if (c.stored) store_photo(id, "");
    auto applied = apply(id, c.value);
    if (c.error) {
      ASSERT_FALSE(applied) << c.name;
      EXPECT_EQ(applied.error().message, *c.error) << c.name;
    } else {
      ASSERT_TRUE(applied) << c.name << ": " << applied.error().message;
      // `applied` is a success here; what must be empty is the optional inside it, meaning no area
      // changed.
      EXPECT_FALSE(*applied) << c.name;
    }
    EXPECT_EQ(c.stored && holds(id), c.stays) << c.name;
    EXPECT_EQ(known_absent(id), c.known_absent) << c.name;
  }
  // Checked once after the loop, so a side effect from any of the cases would show.
  EXPECT_TRUE(env->events.empty());
  EXPECT_TRUE(env->removed_media.empty());
  EXPECT_TRUE(env->card_retractions.empty());
}

TEST_F(MessageWithdrawalRecord, AFailingStoreLeavesTheKeyToApply) {
  store_photo("m", "");
  // Dropping the table makes the store fail for real. The outcome must be an error, not a success
  // with no area, and the page must not hear of a deletion that did not happen.
  ASSERT_TRUE(store().lock_writer()->exec("DROP TABLE messages"));
  auto applied = apply("m", core::encode_message_deleted({}));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message, "No se pudo leer o guardar el estado de la cuenta.");
  EXPECT_TRUE(env->events.empty());
}

}  // namespace
}  // namespace corvetail::app::pchat
