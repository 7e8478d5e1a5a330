/*
 * Checks how a private chat is stored as a chat row, a group row, a group key and a read mark, and
 * how it is then subscribed, previewed or backfilled. The lifecycle tests change a shared request
 * and pass it to ensure_direct_chat over a database of their own with a fixed clock. The
 * activation tests hand the returned row on to activate_direct_chat, whose hooks append to lists
 * that the test compares. Settings such as the read mark must be stored before activation, which
 * reads them. The last test takes the same path through a whole service.
 */
#include "app/pchat/service/chat_lifecycle.hpp"

#include <gtest/gtest.h>

#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_archive.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

// A new key pair on every call, so two results can stand for two different people.
Bytes fresh_peer() { return p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()).to_bytes(); }

// The folder is declared before the store, so the store handle is released before the folder goes:
// members are destroyed in reverse order.
struct LifecycleFixture : ::testing::Test {
  LifecycleFixture() {
    store = core::open_store(folder.path() / "db").value();
    chat.peer = fresh_peer();
    chat.name = "Beto";
    chat.chat_id.fill(0xab);
    chat.chat_key.fill(0x11);
  }
  tl::expected<EnsuredChat, std::string> ensure(const NewDirectChat& given) {
    // Same store, secret and time on every call, so two calls differ only in the request and in
    // what the store already holds.
    return ensure_direct_chat(*store, secret, given, kNow);
  }
  std::string id() const { return hex_encode(chat.chat_id); }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  core::PchatSecret secret = core::pchat_identity_secret(p2p::Keypair::generate_ed25519());
  NewDirectChat chat;
};

TEST_F(LifecycleFixture, CreatesThePairOnceAndRepairsAMissingHalf) {
  auto made = ensure(chat);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->created);
  EXPECT_EQ(made->row.chat_id, id());
  EXPECT_EQ(made->row.created_at, kNow);  // 0 given: now
  // The pseudonym follows from the secret and the chat id alone, so the test can derive it again
  // and compare.
  const core::ChatPseudonym own = core::derive_chat_pseudonym_key(secret, std::span(chat.chat_id));
  EXPECT_EQ(made->row.my_pseudo, own.peer_id.to_bytes());
  EXPECT_EQ(core::get_group(*store, id()).value(), direct_chat_group_row(made->row));
  // The key is 32 bytes of 0x11, which in hex is the digit 1 sixty-four times.
  EXPECT_EQ(core::get_group_key(*store, id()).value()->key_hex, std::string(64, '1'));
  EXPECT_EQ(core::get_config(*store, "read_ts:" + id()).value(), "0");

  auto again = ensure(chat);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_FALSE(again->repaired);

  // Only the group half goes. The chat row stays, so the next call must report a repair and put
  // the group row back.
  ASSERT_TRUE(core::delete_group_row(*store, id()));
  auto repaired = ensure(chat);
  ASSERT_TRUE(repaired);
  EXPECT_TRUE(repaired->repaired);
  EXPECT_TRUE(core::get_group(*store, id()).value().has_value());
}

TEST_F(LifecycleFixture, RefusesWhatCannotBecomeAChat) {
  struct Case {
    const char* what;
    std::function<void(NewDirectChat&, core::SqliteStore&, const std::string& id)> prepare;
    std::string refusal;
  };
  // Each case spoils one thing, either in the store or in the request, and names the exact text
  // shown to the user.
  const Case cases[] = {
      {"a group holds the id",
       [](NewDirectChat&, core::SqliteStore& store, const std::string& id) {
         core::Group group;
         group.id = id;
         group.name = "grupo";
         // An ASSERT inside a lambda leaves only the lambda: a failed preparation is recorded, but
         // the loop still runs the case.
         ASSERT_TRUE(core::upsert_group(store, group));
       },
       "Ya existe un grupo con ese identificador: no se puede crear el chat privado."},
      {"another key is stored under the id",
       [](NewDirectChat&, core::SqliteStore& store, const std::string& id) {
         // Sixty-four 2s against the request's sixty-four 1s: a stored key is not overwritten by a
         // different one.
         ASSERT_TRUE(core::upsert_group_key(store, id, std::string(64, '2'), 1));
       },
       "Ya hay una clave guardada con ese identificador: no se puede crear el chat privado."},
      {"the peer is no peer id", [](NewDirectChat& chat, core::SqliteStore&, const std::string&) { chat.peer = {1, 2}; },
       "La persona del chat privado no es válida."},
      {"state 4", [](NewDirectChat& chat, core::SqliteStore&, const std::string&) { chat.state = 4; },
       "El estado del chat privado no es válido."},
      {"via 0", [](NewDirectChat& chat, core::SqliteStore&, const std::string&) { chat.via = 0; },
       "El origen del chat privado no es válido."},
      {"key version 0", [](NewDirectChat& chat, core::SqliteStore&, const std::string&) { chat.key_version = 0; },
       "La versión de la clave del chat privado no es válida."},
      {"pseudonym equal to the peer",
       [](NewDirectChat& chat, core::SqliteStore&, const std::string&) { chat.peer_pseudo = chat.peer; },
       "El seudónimo de la otra persona no es válido."},
      {"pseudonym of 5 bytes",
       [](NewDirectChat& chat, core::SqliteStore&, const std::string&) { chat.peer_pseudo = Bytes(5, 1); },
       "El seudónimo de la otra persona no es válido."},
  };
  // Every case gets an id of its own, so a group or key left by one case cannot cause the refusal
  // of the next.
  std::uint8_t next_id = 1;
  for (const Case& c : cases) {
    NewDirectChat given = chat;
    given.chat_id.fill(next_id++);
    // Runs after the id is filled in, because the store cases write their row under that very id.
    c.prepare(given, *store, hex_encode(given.chat_id));
    auto made = ensure(given);
    ASSERT_FALSE(made) << c.what;
    EXPECT_EQ(made.error(), c.refusal) << c.what;
    // A refusal must leave no chat row behind.
    EXPECT_FALSE(core::get_direct_chat(*store, hex_encode(given.chat_id)).value()) << c.what;
  }
}

TEST_F(LifecycleFixture, OwnPseudonymAsTheOtherPersonsIsRefusedAndTheSameKeyPasses) {
  NewDirectChat given = chat;
  // Derived for the same chat id as the request. With another id the pseudonym would differ and
  // the refusal would not be reached.
  given.peer_pseudo = core::derive_chat_pseudonym_key(secret, std::span(chat.chat_id)).peer_id.to_bytes();
  auto refused = ensure(given);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "El seudónimo de la otra persona no es válido.");

  // The stored key equals the request's own, so it is no conflict and the chat can still be made.
  ASSERT_TRUE(core::upsert_group_key(*store, id(), std::string(64, '1'), 1));
  given.peer_pseudo = fresh_peer();
  EXPECT_TRUE(ensure(given));
}

TEST_F(LifecycleFixture, NamesAreCleanedAndCut) {
  struct Case {
    std::string given;
    std::string stored;
  };
  // Control characters and outer blanks go, a name with nothing left becomes the default one, and
  // 70 letters are cut to 64.
  const Case cases[] = {
      {"\x01 \t\x7f", "Chat privado"},
      {std::string(70, 'n'), std::string(64, 'n')},
      {"  Ana\x02 ", "Ana"},
  };
  std::uint8_t next_id = 1;
  for (const Case& c : cases) {
    NewDirectChat given = chat;
    given.chat_id.fill(next_id++);
    given.name = c.given;
    // The name of the group the chat came from has a longer limit: 130 letters are cut to 128.
    given.via_group_name = std::string(130, 'g');
    auto made = ensure(given);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->row.name, c.stored);
    EXPECT_EQ(made->row.via_group_name, std::string(128, 'g'));
  }
}

// Replaces the host's side of an activation with lists. The hooks capture this fixture, so an
// activation must not outlive it.
struct Activation : LifecycleFixture {
  ChatActivation activation() {
    return ChatActivation{store, previews.get(), [this](std::string topic) { topics.push_back(std::move(topic)); },
                          [this](const std::string& chat_id) { prepared.push_back(chat_id); },
                          [this](const std::string& chat_id, std::int64_t newest, p2p::Duration delay) {
                            backfills.push_back({chat_id, newest, delay});
                          },
                          kNow};
  }
  std::shared_ptr<HistPreviewQueue> previews = std::make_shared<HistPreviewQueue>();
  std::vector<std::string> topics;
  std::vector<std::string> prepared;
  std::vector<testing::TestEnv::Backfill> backfills;
};

TEST_F(Activation, ANewChatIsSubscribedAndPreviewedOnceABlockedOneNeither) {
  // Stored before the chat is made: ensure_direct_chat keeps a read mark that is already there,
  // and the preview below starts from 250.
  ASSERT_TRUE(core::set_config(*store, "read_ts:" + id(), "+250"));
  auto made = ensure(chat);
  ASSERT_TRUE(made);
  activate_direct_chat(activation(), made->row, true);
  activate_direct_chat(activation(), made->row, true);
  // The topic is subscribed on both activations, while the preview is queued by the first one
  // alone.
  EXPECT_EQ(topics, (std::vector<std::string>{"crvt3/group/" + id(), "crvt3/group/" + id()}));
  EXPECT_EQ(core::get_config(*store, "hist:preview:" + id()).value(), std::to_string(kNow));
  EXPECT_EQ(previews->ready(), (std::deque<PreviewEntry>{{id(), 250, 1, 0}}));

  NewDirectChat blocked = chat;
  blocked.chat_id.fill(0x07);
  blocked.state = core::kDirectChatBlocked;
  auto stored = ensure(blocked);
  ASSERT_TRUE(stored);
  // Drops the two topics of the first chat, so anything in the list now would come from the
  // blocked one.
  topics.clear();
  activate_direct_chat(activation(), stored->row, true);
  EXPECT_TRUE(topics.empty());
  EXPECT_FALSE(core::get_config(*store, "hist:preview:" + hex_encode(blocked.chat_id)).value());
  // The one entry is still that of the first chat.
  EXPECT_EQ(previews->ready().size(), 1u);
}

TEST_F(Activation, AStoredChatWithHistoryIsBackfilledFromItsNewestMessageOrLeftToItsOpening) {
  auto made = ensure(chat);
  ASSERT_TRUE(made);
  // Marks the history fill as begun. With no message stored there is no newest time to start from,
  // so no backfill is asked for.
  ASSERT_TRUE(core::set_config(*store, "hist:fill:" + id(), "1"));
  activate_direct_chat(activation(), made->row, false);
  EXPECT_EQ(topics.size(), 1u);
  EXPECT_TRUE(previews->ready().empty());
  EXPECT_TRUE(backfills.empty()) << "a fill begun and no message here: its opening fills it";
  EXPECT_EQ(prepared, std::vector<std::string>{id()});

  core::ChatMessage message;
  message.group_id = id();
  message.id = "m1";
  message.sender_peer_id = Bytes(38, 7);
  message.text = "hola";
  // The newest message here, so the backfill is asked for from 4200, with a delay of 500 ms.
  message.timestamp = 4'200;
  ASSERT_TRUE(core::insert_message(*store, message));
  ASSERT_TRUE(core::archive_group(*store, id(), "yo"));
  activate_direct_chat(activation(), made->row, false);
  EXPECT_EQ(backfills, (std::vector<testing::TestEnv::Backfill>{{id(), 4'200, std::chrono::milliseconds(500)}}));
  EXPECT_EQ(prepared.size(), 1u) << "an archived chat is registered already";
  EXPECT_TRUE(previews->ready().empty());
}

TEST(HistPreviewQueueTest, AnIdIsQueuedOnce) {
  HistPreviewQueue queue;
  EXPECT_TRUE(queue.queue_history_preview("c1", 5));
  // A refused second call changes nothing: c1 keeps 5, not 9, and c2 still gets the next number,
  // 2.
  EXPECT_FALSE(queue.queue_history_preview("c1", 9));
  EXPECT_TRUE(queue.queue_history_preview("c2", 0));
  EXPECT_EQ(queue.ready(), (std::deque<PreviewEntry>{{"c1", 5, 1, 0}, {"c2", 0, 2, 0}}));
}

TEST_F(LifecycleFixture, ReadMarkOnThisDevice) {
  // The whole text must be a number: 12x gives 0, not 12. A plus sign is accepted, and a negative
  // mark counts as 0.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"abc", 0}, {"100", 100}, {"+7", 7}, {"-5", 0}, {"", 0}, {"12x", 0},
  };
  for (const auto& [stored, mark] : cases) {
    ASSERT_TRUE(core::set_config(*store, "read_ts:g", stored));
    EXPECT_EQ(local_read_mark(*store, "g"), mark) << stored;
  }
  EXPECT_EQ(local_read_mark(*store, "absent"), 0);
}

TEST(EnsureChatRecord, AMadeOrRepairedChatIsAnnouncedAndStartedAnUnchangedOneNot) {
  testing::ServiceFixture fixture;
  NewDirectChat chat;
  chat.peer = fresh_peer();
  chat.name = "Beto";
  chat.chat_id.fill(0x42);
  const std::string id = hex_encode(chat.chat_id);
  ASSERT_TRUE(ensure_chat_record(*fixture.service, chat));
  // The second call finds the chat complete, so the event, the subscription and the preview below
  // each appear once.
  ASSERT_TRUE(ensure_chat_record(*fixture.service, chat));
  using Events = std::vector<std::pair<std::string_view, std::string>>;
  EXPECT_EQ(fixture.env->events, (Events{{"pchat-changed", R"("chats")"}}));
  EXPECT_EQ(fixture.env->subscribed, std::vector<std::string>{"crvt3/group/" + id});
  EXPECT_EQ(fixture.service->hist_previews().ready().size(), 1u);

  // The requester's chat, made before the accept, is started again once the accept arrived.
  start_direct_chat(*fixture.service, id);
  EXPECT_EQ(fixture.env->subscribed.size(), 2u);
  // No chat is stored under this id, so nothing is started and the count stays at 2.
  start_direct_chat(*fixture.service, std::string(32, '0'));
  EXPECT_EQ(fixture.env->subscribed.size(), 2u);
}

}  // namespace
}  // namespace corvetail::app::pchat
