// A waiting chat giving way to the person's chat, over a real store: every message the user
// wrote in it moves, photos too, those that cannot be sealed yet go once they can, and a message
// written while the chat gives way moves with the others.
#include "app/pchat/requests/waiting_chat_withdrawal.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "app/pchat/requests/carried_messages.hpp"
#include "app/pchat/service/chat_lifecycle.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/messaging/group_send.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/settings.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/app/pchat/requests/their_side.hpp"
#include "tests/core/store/sqlite/statement_hook.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace testing;

const std::string kPhotoKey(64, 'a');

class WaitingChatWithdrawalTest : public ::testing::Test, protected ServiceFixture {
 protected:
  /// The user's chat with the person of seed 1, waiting for the answer to the user's request.
  std::string waiting() {
    NewDirectChat made = with_person(0x30, 0x77);
    made.state = core::kDirectChatWaiting;
    made.created_by_me = true;
    EXPECT_TRUE(ensure_chat_record(*service, made));
    return chat_hex(0x30);
  }
  /// The person's chat, accepted by the user: the one that stays, with its key Bytes(32, 0x22)
  /// or before that is written.
  core::DirectChatRow staying(bool keyed) {
    core::DirectChatRow row;
    row.chat_id = chat_hex(0x20);
    row.peer = samples::peer_of(samples::keypair(1));
    row.peer_pseudo = pseudonym(samples::keypair(1), row.chat_id);
    row.my_pseudo = pseudonym(env->identity, row.chat_id);
    row.name = "Ana";
    row.state = core::kDirectChatActive;
    row.key_version = 1;
    EXPECT_TRUE(core::insert_direct_chat(*store, row));
    if (keyed) write_staying_key();
    return row;
  }
  void write_staying_key() { EXPECT_TRUE(core::upsert_group_key(*store, chat_hex(0x20), hex_encode(Bytes(32, 0x22)), 1)); }
  static Bytes pseudonym(const p2p::Keypair& identity, const std::string& chat) {
    return core::derive_chat_pseudonym_key(core::pchat_identity_secret(identity), chat).value().peer_id.to_bytes();
  }
  NewDirectChat with_person(std::uint8_t chat, std::uint8_t key) const {
    NewDirectChat made;
    made.peer = samples::peer_of(samples::keypair(1));
    made.name = "Ana";
    made.chat_id.fill(chat);
    made.chat_key.fill(key);
    made.via = 2;
    made.created_at = env->now - 600;
    return made;
  }

  /// A message of the user's into `chat` at `ago` seconds before now: a text, or a photo with its
  /// file key or without it yet. Texts and keyed photos go the send road; a photo without its key
  /// is stored as its row is before the key is written into it.
  enum class Kind { Text, Photo, PhotoWithoutKey };
  core::ChatMessage write_own(const std::string& chat, Kind kind, std::int64_t ago) {
    auto message = core::compose_text_message({chat, kind == Kind::Text ? "hola" : "", ""}, env->host_own_peer_id(),
                                              "Ana", env->now - ago);
    if (kind != Kind::Text) {
      message.media_cid = "photo-" + message.id;
      message.media_type = "image/jpeg";
      message.media_filename = "playa.jpg";
      message.media_size = 48'213;
      message.media_enc = 1;
      if (kind == Kind::Photo) message.media_key = kPhotoKey;
    }
    if (kind == Kind::PhotoWithoutKey) {
      EXPECT_TRUE(core::insert_message(*store, message));
    } else {
      EXPECT_TRUE(core::seal_for_group(*store, env->identity, message, {}));
    }
    return message;
  }

  /// Gives way at once: no send holds the chat places.
  void give_way(const core::DirectChatRow& stays) {
    p2p::CountingWaker waker;
    auto cx = waker.context();
    auto giving_way = give_way_to(service, stays);
    ASSERT_TRUE(giving_way.poll(cx).is_ready());
  }

  std::vector<std::string> sent_ids() const {
    std::vector<std::string> ids;
    for (const auto& sent : env->sent_messages) ids.push_back(sent.msg_id);
    return ids;
  }
};

// Two texts and two photos, one of them still without its file key, in a chat that gives way to
// one whose key is there, or not yet. All four move at once, in order, with their media; each
// is sent as soon as it can be sealed for the chat that stays, once, and opens there.
struct Carried {
  const char* what;
  bool staying_keyed;
  std::vector<std::size_t> sent_at_once;     // of the four, in the order written
  std::vector<std::size_t> sent_with_key;    // once the staying chat's key is there
  std::vector<std::size_t> sent_with_photo;  // once the photo's key is in its row
};

void PrintTo(const Carried& carried, std::ostream* out) { *out << carried.what; }

class CarriedTest : public WaitingChatWithdrawalTest, public ::testing::WithParamInterface<Carried> {};

TEST_P(CarriedTest, EveryMessageMovesAndEachIsSentOnceItCanBeSealed) {
  const auto& c = GetParam();
  const auto own = waiting();
  const std::vector<Kind> kinds = {Kind::Text, Kind::Photo, Kind::PhotoWithoutKey, Kind::Text};
  std::vector<core::ChatMessage> written;
  for (std::size_t at = 0; at < kinds.size(); ++at) {
    written.push_back(write_own(own, kinds[at], 50 - 10 * static_cast<std::int64_t>(at)));
  }
  const auto stays = staying(c.staying_keyed);

  give_way(stays);
  EXPECT_FALSE(core::get_direct_chat(*store, own).value()) << "the waiting chat is gone";
  EXPECT_EQ(core::count_group_messages(*store, own).value(), 0u);
  const auto moved = core::list_messages_after(*store, stays.chat_id, 0, 100, core::MessagesAfter::All).value();
  ASSERT_EQ(moved.size(), written.size());
  for (std::size_t at = 0; at < moved.size(); ++at) {
    EXPECT_EQ(moved[at].id, written[at].id);
    EXPECT_EQ(moved[at].timestamp, written[at].timestamp);
    EXPECT_EQ(moved[at].text, written[at].text);
    EXPECT_EQ(moved[at].media_cid, written[at].media_cid);
    EXPECT_EQ(moved[at].media_key, written[at].media_key);
    EXPECT_EQ(moved[at].sender_peer_id, env->host_own_peer_id());
  }

  TheirSide them(stays.chat_id, env->host_own_peer_id());
  std::size_t seen = 0;
  const auto sent_now = [&](const std::vector<std::size_t>& expected, const char* when) {
    std::vector<std::string> ids;
    for (const std::size_t at : expected) ids.push_back(written[at].id);
    const auto all = sent_ids();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()), ids) << when;
    for (std::size_t at = seen; at < env->sent_messages.size(); ++at) {
      const auto& sent = env->sent_messages[at];
      EXPECT_EQ(sent.chat_id, stays.chat_id) << when;
      auto opened = them.receive(sent.envelope);
      ASSERT_TRUE(opened) << when << ": " << core::rejection_text(opened.error());
      EXPECT_EQ(opened->media_key, opened->media_cid.empty() ? "" : kPhotoKey) << when;
    }
    seen = env->sent_messages.size();
  };
  sent_now(c.sent_at_once, "as the chat gives way");

  if (!c.staying_keyed) write_staying_key();
  send_unsent_carried(*service);
  sent_now(c.sent_with_key, "once the chat's key is there");

  auto keyed = written[2];
  keyed.group_id = stays.chat_id;
  keyed.media_key = kPhotoKey;
  ASSERT_TRUE(core::insert_message(*store, keyed)) << "the photo's key written into its row";
  send_unsent_carried(*service);
  sent_now(c.sent_with_photo, "once the photo's key is in its row");
  EXPECT_FALSE(has_unsent_carried(*store));

  send_unsent_carried(*service);
  sent_now({}, "a later pass");
}

INSTANTIATE_TEST_SUITE_P(
    GivingWay, CarriedTest,
    ::testing::Values(Carried{"the chat that stays has its key", true, {0, 1, 3}, {}, {2}},
                      Carried{"the key of the chat that stays is not written yet", false, {}, {0, 1, 3}, {2}}),
    [](const ::testing::TestParamInfo<Carried>& info) {
      return info.param.staying_keyed ? std::string("StayingChatKeyed") : std::string("StayingChatKeyNotYetWritten");
    });

// The user writes while the chat gives way, as the chat that stays is made ready to seal for:
// that message moves and is sent with the others, and none is left behind in the chat that went.
TEST_F(WaitingChatWithdrawalTest, AMessageWrittenWhileTheChatGivesWayMovesToo) {
  const auto own = waiting();
  const auto first = write_own(own, Kind::Text, 30);
  const auto stays = staying(true);
  corvetail::testing::StatementHook hook(*store, SQLITE_TRACE_STMT, "group_keys");
  std::optional<core::ChatMessage> meanwhile;
  hook.on_statement = [&] { meanwhile = write_own(own, Kind::Photo, 0); };
  hook.armed = true;

  give_way(stays);
  ASSERT_TRUE(meanwhile) << "the chat gave way without reading a chat key";
  const auto moved = core::list_messages_after(*store, stays.chat_id, 0, 100, core::MessagesAfter::All).value();
  std::vector<std::string> ids;
  for (const auto& row : moved) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{first.id, meanwhile->id}));
  EXPECT_EQ(sent_ids(), ids);
  EXPECT_EQ(core::count_group_messages(*store, own).value(), 0u);
}

}  // namespace
}  // namespace corvetail::app::pchat
