// The vault seal task on the hand-driven clock: its first round 45 s after it starts and the
// next 600 s after one ends; a round seals the own files still stored plain, moves their rows,
// memberships and thumbnails to the new content id, announces them, and marks the own live
// albums that held them for re-publication, which stays pending while it cannot be done. While
// the album messages' albums cannot all be recorded, the re-seal waits three rounds at most.
#include "app/vault/publication/vault_seal_task.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include "app/vault/cards/album_messages.hpp"
#include "app/vault/cards/own_album_messages.hpp"
#include "core/crypto/group_key_text.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/identity/topics.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/media/object_writers.hpp"
#include "core/store/albums.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/live_album_state.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/nerve_outbox.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"
#include "core/store/vault_files.hpp"
#include "core/store/vault_media_lists.hpp"
#include "tests/app/media_send/media_send_fixture.hpp"
#include "tests/app/vault/asked_vault_neighbours.hpp"

namespace corvetail::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls a task on this thread; wake-ups from the blocking pool and the clock end each wait.
class Driven {
 public:
  explicit Driven(p2p::BoxFuture<void> future) : future_(std::move(future)) {}
  void poll() {
    p2p::Context cx{p2p::Waker(flag_)};
    (void)future_->poll(cx);
  }
  // Polls until `done` holds, 20 s of real time at most.
  bool until(const std::function<bool()>& done) {
    p2p::Context cx{p2p::Waker(flag_)};
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      (void)future_->poll(cx);
      if (done()) return true;
      std::unique_lock lock(flag_->mutex);
      if (!flag_->changed.wait_until(lock, give_up, [&] { return std::exchange(flag_->woken, false); })) return false;
    }
  }

 private:
  struct Flag final : p2p::WakeTarget {
    std::mutex mutex;
    std::condition_variable changed;
    bool woken = false;
    void wake() override {
      std::lock_guard lock(mutex);
      woken = true;
      changed.notify_all();
    }
  };
  // The flag outlives the task: the task's pending sleep still holds its waker.
  std::shared_ptr<Flag> flag_ = std::make_shared<Flag>();
  p2p::BoxFuture<void> future_;
};

class VaultSealTaskTest : public MediaSendTest {
 protected:
  void SetUp() override {
    MediaSendTest::SetUp();
    live->refusal = "sin relé";
    env.state.vault->neighbours = live;
  }
  p2p::ManualTimerSource& clock() { return static_cast<p2p::ManualTimerSource&>(*env.state.timers); }

  // A vault file of an earlier version: a plain copy in "_shared", a row, no key.
  void plain_file(const std::string& cid, const Bytes& bytes) {
    const fs::path shared = account_folder / "media" / "_shared";
    fs::create_directories(shared);
    write_file(shared / cid, bytes);
    ASSERT_TRUE(core::add_own_shared_file(*store, cid, cid + ".png", "image/png", static_cast<std::int64_t>(bytes.size())));
  }
  std::size_t unkeyed() { return core::list_own_unkeyed_media(*store).value().size(); }

  std::shared_ptr<AskedVaultNeighbours> live = std::make_shared<AskedVaultNeighbours>();
};

TEST_F(VaultSealTaskTest, RoundsSealPlainFilesOnTheirSchedule) {
  const Bytes photo = read_file(make_media("p.png", photo_args("120x90")));
  plain_file("oldone", photo);
  ASSERT_TRUE(core::create_album(*store, "L", "Vivo"));
  ASSERT_TRUE(core::set_album_live_state(*store, "L", "own", "pk", "L", 2, "", 0));
  ASSERT_TRUE(core::add_file_to_album(*store, "oldone", "L"));
  fs::create_directories(account_folder / "thumbs");
  write_file(account_folder / "thumbs" / "oldone", Bytes{1, 2, 3});
  // Another member's message still carries this one: it keeps its id, and its thumbnail.
  plain_file("carried", read_file(make_media("c.png", photo_args("80x80"))));
  core::ChatMessage message;
  message.group_id = "g";
  message.id = "m";
  message.sender_peer_id = Bytes(38, 7);
  message.media_cid = "carried";
  message.media_type = "image/png";
  ASSERT_TRUE(core::insert_message(*store, message));
  write_file(account_folder / "thumbs" / "carried", Bytes{4});

  Driven task(vault_seal_task(env.state));
  task.poll();
  clock().advance(44s);
  task.poll();
  EXPECT_EQ(unkeyed(), 2u);  // nothing before 45 s
  clock().advance(1s);
  // The round ends with its announcements; the task then waits for the next.
  std::vector<std::string> provided;
  ASSERT_TRUE(task.until([&] {
    auto more = announced();
    provided.insert(provided.end(), more.begin(), more.end());
    return !provided.empty();
  }));

  const auto moved = core::list_album_files(*store, "L").value();
  ASSERT_EQ(moved.size(), 1u);
  const std::string cid = moved[0].cid;
  EXPECT_NE(cid, "oldone");
  EXPECT_EQ(open_object(account_folder / "media" / "_shared" / cid, cid), photo);
  EXPECT_FALSE(fs::exists(account_folder / "media" / "_shared" / "oldone"));
  EXPECT_EQ(read_file(account_folder / "thumbs" / cid), (Bytes{1, 2, 3}));
  EXPECT_FALSE(core::get_shared_file(*store, "oldone").value());
  EXPECT_TRUE(core::get_shared_file(*store, "carried").value());
  EXPECT_EQ(read_file(account_folder / "thumbs" / "carried"), Bytes{4});
  EXPECT_EQ(setting("vault-resealed:oldone:" + cid), "");
  EXPECT_EQ(provided, std::vector<std::string>{cid});
  // The sealed file is backed up under its new id.
  const auto backed_up = wishes->calls();
  ASSERT_EQ(backed_up.size(), 1u);
  EXPECT_TRUE(backed_up[0].starts_with("back_up_new_piece " + cid + " image/png ")) << backed_up[0];
  // The live album's publication failed: the mark stays for the next round.
  EXPECT_EQ(live->asked, std::vector<std::string>{"republish_live_album L"});
  EXPECT_EQ(setting("vault-republish-pending:L"), "1");

  // The next round comes 600 s after this one ended, and takes a file added meanwhile.
  plain_file("later", read_file(make_media("q.png", photo_args("60x60"))));
  clock().advance(599s);
  task.poll();
  EXPECT_TRUE(core::get_shared_file(*store, "later").value());
  clock().advance(1s);
  EXPECT_TRUE(task.until([&] { return !announced().empty(); }));
  EXPECT_FALSE(core::get_shared_file(*store, "later").value());
}

TEST_F(VaultSealTaskTest, AnUncleanAlbumPassPutsTheResealOffThreeRoundsInARow) {
  plain_file("oldone", read_file(make_media("p.png", photo_args("40x40"))));
  // An own album message in a private chat whose album cannot be looked for while the vault
  // waits for records of the account's other devices.
  core::DirectChatRow chat;
  chat.chat_id = "pc";
  chat.peer = Bytes(38, 9);
  ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  core::ChatMessage card;
  card.group_id = "pc";
  card.id = "card";
  card.sender_peer_id = own_peer.to_bytes();
  card.media_type = std::string(kAlbumCardType);
  card.media_filename = "Viaje";
  card.text = R"({"files":[{"cid":"oldone","filename":"oldone.png"}]})";
  ASSERT_TRUE(core::insert_message(*store, card));
  ASSERT_TRUE(core::set_config(*store, "acct:vault_partial", "1"));

  auto memory = std::make_shared<VaultSealMemory>();
  for (std::uint32_t deferred = 1; deferred <= 3; ++deferred) {
    bool ended = false;
    Driven round(p2p::boxed([](AppState state, std::shared_ptr<VaultSealMemory> m, bool& flag) -> p2p::Task<void> {
      co_await vault_seal_round(std::move(state), std::move(m));
      flag = true;
    }(env.state, memory, ended)));
    ASSERT_TRUE(round.until([&] { return ended; }));
    EXPECT_EQ(memory->deferrals, deferred);
    EXPECT_EQ(unkeyed(), 1u);
  }
  EXPECT_TRUE(memory->watch.started);
  EXPECT_EQ(memory->watch.entries.size(), 1u);

  // The fourth round re-seals all the same, and the count starts again.
  Driven fourth(p2p::boxed(vault_seal_round(env.state, memory)));
  ASSERT_TRUE(fourth.until([&] { return !announced().empty(); }));
  EXPECT_EQ(memory->deferrals, 0u);
  EXPECT_EQ(unkeyed(), 0u);
  // The message still waits for its album; its record was never written over.
  EXPECT_FALSE(setting("album-source:pc:card"));
}

TEST_F(VaultSealTaskTest, OwnAlbumCardsFollowTheResealAndArePublishedAgain) {
  plain_file("oldone", read_file(make_media("p.png", photo_args("40x40"))));
  // An own card in a group, known as own by its legacy tag and matched to its album.
  ASSERT_TRUE(core::create_album(*store, "L", "Viaje"));
  ASSERT_TRUE(core::add_file_to_album(*store, "oldone", "L"));
  core::ChatMessage card;
  card.group_id = "g";
  card.id = "card";
  card.sender_peer_id = own_peer.to_bytes();
  card.media_type = std::string(kAlbumCardType);
  card.media_filename = "Viaje";
  card.text = R"({"files":[{"cid":"oldone","filename":"oldone.png","size":1}],"name":"Viaje","tree":{"files":["oldone"]}})";
  card.timestamp = 100;
  ASSERT_TRUE(core::insert_message(*store, card));
  ASSERT_TRUE(core::set_config(*store, "album-own-legacy:v1", legacy_album_tag_hex(card)));
  ASSERT_TRUE(set_album_source(*store, "g", "card", "L"));
  (void)capture->taken();

  auto memory = std::make_shared<VaultSealMemory>();
  Driven round(p2p::boxed(vault_seal_round(env.state, memory)));
  ASSERT_TRUE(round.until([&] { return !announced().empty(); }));
  const std::string cid = core::list_album_files(*store, "L").value().at(0).cid;
  ASSERT_NE(cid, "oldone");

  const auto stored = core::get_message(*store, "g", "card").value();
  ASSERT_TRUE(stored);
  const auto manifest = nlohmann::json::parse(stored->text);
  EXPECT_EQ(manifest["files"][0]["cid"], cid);
  EXPECT_EQ(manifest["files"][0]["key"], core::get_media_key(*store, cid).value()->key_hex);
  EXPECT_EQ(manifest["tree"]["files"][0], cid);
  EXPECT_GT(stored->timestamp, 100);
  EXPECT_FALSE(stored->enc_body.empty());  // sealed again before it left
  // The card leaves on the group's topic (after the key event of the group's first key) and
  // for the Nerve nodes, in the same envelope.
  const auto outbox = core::list_nerve_outbox(*store, 10).value();
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].key, "album-refresh:card");
  const auto live = core::list_live_outbox(*store).value();
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(live.back().msg_id, "card");
  EXPECT_EQ(live.back().group_id, "g");
  EXPECT_EQ(live.back().envelope, outbox[0].envelope);
}

// In a private chat the card goes again through the chat's own seal: its content only inside
// the sealed body, its sender the chat pseudonym, kept in the chat's live outbox.
TEST_F(VaultSealTaskTest, AnOwnAlbumCardInAPrivateChatIsPublishedAgainSealedUnderThePseudonym) {
  const std::string chat_id = "0123456789abcdef0123456789abcdef";
  const auto identity = env.state.account->running()->keypair;
  const Bytes pseudonym =
      core::derive_chat_pseudonym_key(core::pchat_identity_secret(identity), chat_id)->peer_id.to_bytes();
  core::GroupKeyBytes chat_key{};
  chat_key.fill(0x42);
  ASSERT_TRUE(core::upsert_group_key(*store, chat_id, core::group_key_text(chat_key), 1));
  core::DirectChatRow chat;
  chat.chat_id = chat_id;
  chat.peer = Bytes(38, 9);
  chat.my_pseudo = pseudonym;
  chat.state = 2;
  ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  plain_file("oldone", read_file(make_media("p.png", photo_args("40x40"))));
  ASSERT_TRUE(core::create_album(*store, "L", "Viaje"));
  ASSERT_TRUE(core::add_file_to_album(*store, "oldone", "L"));
  core::ChatMessage card;
  card.group_id = chat_id;
  card.id = "card";
  card.sender_peer_id = own_peer.to_bytes();
  card.media_type = std::string(kAlbumCardType);
  card.media_filename = "Viaje";
  card.text = R"({"files":[{"cid":"oldone","filename":"oldone.png","size":1}],"name":"Viaje","tree":{"files":["oldone"]}})";
  card.timestamp = 100;
  ASSERT_TRUE(core::insert_message(*store, card));
  (void)capture->taken();

  auto memory = std::make_shared<VaultSealMemory>();
  Driven round(p2p::boxed(vault_seal_round(env.state, memory)));
  std::vector<SwarmCommand> commands;
  ASSERT_TRUE(round.until([&] {
    for (auto& command : queued()) commands.push_back(std::move(command));
    return std::ranges::any_of(commands, [](const SwarmCommand& c) {
      return std::holds_alternative<command::StartProviding>(c.value);
    });
  }));
  const std::string cid = core::list_album_files(*store, "L").value().at(0).cid;
  ASSERT_NE(cid, "oldone");
  const auto stored = core::get_message(*store, chat_id, "card").value();
  ASSERT_TRUE(stored);
  EXPECT_EQ(nlohmann::json::parse(stored->text)["files"][0]["cid"], cid);

  const command::PublishLive* live = nullptr;
  for (const auto& c : commands) {
    if (const auto* found = std::get_if<command::PublishLive>(&c.value)) live = found;
  }
  ASSERT_TRUE(live) << "the card is published again in the chat";
  EXPECT_EQ(live->topic, core::group_topic(chat_id));
  EXPECT_EQ(live->send_id, "card");
  EXPECT_TRUE(capture->taken().empty()) << "nothing of the chat in the clear";
  auto envelope = core::decode_gossip_envelope(live->data);
  ASSERT_TRUE(envelope);
  auto outer = core::decode_chat_message(envelope->payload);
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->sender_peer_id, pseudonym);
  EXPECT_TRUE(outer->text.empty()) << "the card's files travel only inside the seal";
  EXPECT_FALSE(outer->enc_body.empty());
  const auto outbox = core::list_nerve_outbox(*store, 10).value();
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].key, "album-refresh:card");
  EXPECT_EQ(outbox[0].envelope, live->data);
}

}  // namespace
}  // namespace corvetail::app::testing
