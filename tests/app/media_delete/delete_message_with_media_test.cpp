// The author's withdrawal on one node, over a real store and folder: what is announced and
// queued for the Nerve nodes, which media id the announcement names, and what of the local
// copy goes.
#include "app/media_delete/delete_message_with_media.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/downloads/download_parts.hpp"
#include "app/state/media/media_neighbour_services.hpp"
#include "app/swarm_task/messages/live_outbox.hpp"
#include "core/identity/topics.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/store/group_key_proofs.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/message_deletions.hpp"
#include "core/store/known_absent.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/nerve_outbox.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/outbound/queued_live_sends.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/app/state/media/recording_media_neighbours.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;
using swarm_task::testing::RecordingEvents;

// The tests prepare rows and files, run delete_message_with_media against an AppState whose
// network side is only a queue, and then look at what came out: queued commands, store tables,
// interface events, recorded service calls and files on disk. No network task runs, so a command
// stays in the queue until the test takes it. Group tests take it through announced(), which also
// verifies the signature and fills last_sent, so that call has to come before last_sent is
// compared.
constexpr const char* kGroup = "g1";

// Accepts whatever it is offered and keeps it in order. Group announcements are read from the
// command queue instead; this record serves the private chat test, which requires it to stay
// empty.
struct RecordingOutlet final : GossipOutlet {
  bool offer(std::string topic, Bytes data) override {
    offered.emplace_back(std::move(topic), std::move(data));
    return true;
  }
  std::vector<std::pair<std::string, Bytes>> offered;
};

class DeleteMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = swarm_task::testing::open_test_store(folder, peer.to_bytes());
    state.store_cell->set(store);
    state.gossip_outlet->set(outlet);
    state.media_neighbours = wishes;
    core::UserIdentity profile;
    profile.peer_id = peer.to_bytes();
    // Both folder arguments are the temporary folder, so the tests place local copies under its
    // "media" and "thumbs" subfolders.
    state.account->set(RunningIdentity{keypair, peer, folder.path(), folder.path(), false, nullptr, std::nullopt}, "", profile);
  }
  // The sender is this node's own peer id, which makes the user the author of what she withdraws.
  // The ASSERT leaves only this helper: a failed insert marks the test as failed, but the caller
  // goes on.
  void store_message(const std::string& id, const std::string& cid, const std::string& type = "image/jpeg",
                     const std::string& group_id = kGroup) {
    core::ChatMessage message;
    message.id = id;
    message.group_id = group_id;
    message.sender_peer_id = peer.to_bytes();
    message.timestamp = 1'700'000'000;
    message.media_cid = cid;
    message.media_type = type;
    ASSERT_TRUE(core::insert_message(*store, message));
  }
  void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  /// The one announcement handed to the network task since the last call, as the group
  /// receives it; its envelope is kept in `last_sent`.
  core::DeleteMediaSignal announced() {
    // ASSERT macros need a function returning void, so this one uses EXPECT and returns an empty
    // signal when nothing was queued.
    const auto sends = testing::queued_live_sends(queue.second);
    EXPECT_EQ(sends.size(), 1u);
    if (sends.empty()) return {};
    EXPECT_EQ(sends.back().topic, core::group_topic(kGroup));
    last_sent = sends.back().data;
    auto envelope = core::decode_gossip_envelope(last_sent);
    EXPECT_TRUE(envelope && envelope->envelope_type == core::envelope_type::delete_media);
    auto signal = core::decode_delete_media_signal(envelope->payload);
    EXPECT_TRUE(signal && core::verify_delete_media(*signal));
    return signal ? *signal : core::DeleteMediaSignal{};
  }

  corvetail::testing::TempFolder folder;
  // Declaration order matters from here on, since members are initialised in that order: peer is
  // derived from keypair, and state takes the sending end of queue.
  p2p::Keypair keypair = p2p::Keypair::generate_ed25519();
  p2p::PeerId peer = p2p::PeerId::from_public_key(keypair.public_key());
  core::SqliteStorePtr store;
  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(64);
  AppState state{queue.first, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts};
  std::shared_ptr<RecordingOutlet> outlet = std::make_shared<RecordingOutlet>();
  Bytes last_sent;
  RecordingEvents events;
  std::shared_ptr<testing::RecordingMediaNeighbours> wishes = std::make_shared<testing::RecordingMediaNeighbours>();
};

// Each case: what the store holds for message "m", and which media id the withdrawal names.
TEST_F(DeleteMessageTest, TheAnnouncementNamesOnlyAPlainMediaIdOfAKnownMessage) {
  // announced_cid is empty where the withdrawal must go out without naming any media; the
  // withdrawal itself is expected in all the cases.
  struct Case {
    const char* name;
    bool stored;
    std::string cid;
    std::string type;
    std::string announced_cid;
  };
  const std::string plain(64, 'a');
  // The refused ids differ from the accepted one in a single respect. 129 times 'a' uses the same
  // character as the accepted 64, so only its length can rule it out; the album card carries the
  // accepted id itself, so only its type can.
  const std::vector<Case> cases = {
      {"a photo", true, plain, "image/jpeg", plain},
      {"a message the store does not hold", false, "", "", ""},
      {"an album card", true, plain, "application/x-corvetail-album", ""},
      {"an id with a separator", true, "../x", "image/jpeg", ""},
      {"an id with a dot", true, "a.b", "image/jpeg", ""},
      {"an id of 129 characters", true, std::string(129, 'a'), "image/jpeg", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // A fresh id per case, "m0" to "m5", because a withdrawn id stays on record in the store and
    // would carry over into the next case.
    const std::string id = "m" + std::to_string(i);
    if (c.stored) store_message(id, c.cid, c.type);
    ASSERT_TRUE(delete_message_with_media(state, events, id, kGroup)) << c.name;
    const auto signal = announced();
    EXPECT_EQ(signal.message_id, id) << c.name;
    EXPECT_EQ(signal.media_cid, c.announced_cid) << c.name;
    // Events pile up over the loop, so only the last one belongs to this case. For "m1", which was
    // never stored, it still names the message and the group, with an empty media_cid.
    EXPECT_EQ(events.payloads("message-deleted").back(),
              R"({"message_id":")" + id + R"(","group_id":"g1","media_cid":")" + c.announced_cid + R"("})")
        << c.name;
    EXPECT_FALSE(core::get_message(*store, kGroup, id).value()) << c.name;
    // The row goes but the id is remembered as deleted, and that holds for "m1" as well, although
    // there was no row to remove.
    EXPECT_EQ(core::find_deleted_ids(*store, kGroup, {id}).value(), std::set<std::string>{id}) << c.name;
    // The account state and Lethe storage are asked through their services, Lethe only for media.
    std::vector<std::string> asked = {"note_retired_message g1 " + id + " " + c.announced_cid};
    // The photo case expects two calls in this order, the others only the first, whose text then
    // ends in a space because the id after it is empty.
    if (!c.announced_cid.empty()) asked.push_back("apply_lethe_retraction g1 " + c.announced_cid);
    EXPECT_EQ(wishes->calls(), asked) << c.name;
    // The recorder is replaced in the fixture and in the state together. They hold separate
    // pointers, so changing one alone would compare against a recorder that is no longer called.
    wishes = std::make_shared<testing::RecordingMediaNeighbours>();
    state.media_neighbours = wishes;
  }
}

TEST_F(DeleteMessageTest, TheNerveNodesGetTheWithdrawalInsteadOfTheMessage) {
  store_message("m", "");
  // Two of the three rows belong to the message, its own and the one keyed "album-refresh:m";
  // "other" must survive. Three rows less two, plus the new "retract:m", leaves the two counted
  // below.
  ASSERT_TRUE(core::enqueue_nerve_outbox(*store, "m", kGroup, Bytes{1}, 1));
  ASSERT_TRUE(core::enqueue_nerve_outbox(*store, "album-refresh:m", kGroup, Bytes{2}, 2));
  ASSERT_TRUE(core::enqueue_nerve_outbox(*store, "other", kGroup, Bytes{3}, 3));
  ASSERT_TRUE(delete_message_with_media(state, events, "m", kGroup));
  (void)announced();
  auto rows = core::list_nerve_outbox(*store, 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].key, "other");
  EXPECT_EQ((*rows)[1].key, "retract:m");
  // Compares whole envelopes byte for byte with the one announced() took from the queue, so a
  // second signing with any difference would show.
  EXPECT_EQ((*rows)[1].envelope, last_sent) << "the same signed envelope";
}

// Members' withdrawals waiting for rows this node does not hold yet keep their place past the
// strangers' share when the user withdraws one of her own: two members who proved the key wait
// for 1,200 rows between them, more than strangers may, fewer than each member may.
TEST_F(DeleteMessageTest, AnOwnWithdrawalKeepsTheMembersWaitingOnesPastTheStrangersShare) {
  core::Group group;
  group.id = kGroup;
  group.name = "Club";
  ASSERT_TRUE(core::upsert_group(*store, group));
  ASSERT_TRUE(core::upsert_group_key(*store, kGroup, std::string(64, 'a'), 1));
  const std::vector<p2p::Keypair> members{p2p::Keypair::generate_ed25519(), p2p::Keypair::generate_ed25519()};
  std::vector<core::KeyProof> proofs;
  for (const auto& member : members) {
    proofs.push_back({p2p::PeerId::from_public_key(member.public_key()).to_base58(), 1'700'000'000});
  }
  ASSERT_TRUE(core::record_group_key_proofs(*store, kGroup, proofs, 1));
  std::vector<core::DeleteMediaSignal> waiting;
  // Even numbers go to the first member and odd ones to the second, 600 each. Ids and times differ
  // throughout, so no two withdrawals can be taken for the same one.
  for (int n = 0; n < 1'200; ++n) {
    core::DeleteMediaSignal signal{"ajena-" + std::to_string(n), kGroup, "", {}, 1'700'000'000 + n, {}};
    core::sign_delete_media(signal, members[static_cast<std::size_t>(n % 2)]);
    waiting.push_back(std::move(signal));
  }
  ASSERT_TRUE(core::record_message_deletions(*store, waiting, [](ByteView) { return true; }));
  store_message("m", "");
  ASSERT_TRUE(delete_message_with_media(state, events, "m", kGroup));
  (void)announced();
  auto kept = core::list_message_deletions(*store, kGroup, 0);
  ASSERT_TRUE(kept);
  // 1,200 waiting and one own make 1,201. If recording the user's own withdrawal trimmed the
  // others to a smaller share, the count would drop here.
  EXPECT_EQ(kept->size(), waiting.size() + 1) << "every member's waiting withdrawal, and the user's own";
}

// The message is still in the live outbox, waiting for someone of the group or sent and not
// confirmed: the withdrawal takes it out, row and all, so that it goes neither now nor after a
// restart.
TEST_F(DeleteMessageTest, AMessageNotOutYetLeavesTheLiveOutboxWithItsRow) {
  auto outbox = std::make_shared<swarm_task::LiveOutbox>();
  // Jobs run at once on the calling thread, so the outbox's work on its rows is finished when the
  // test reads the table, without any waiting.
  outbox->attach_store(store, [](std::function<void()> job) { job(); });
  state.live_send_room->set(outbox);
  const auto topic = core::group_topic(kGroup);
  for (const auto* id : {"m", "otro"}) {
    store_message(id, "");
    // Each message is put in the table and in the outbox's memory by separate calls, since the
    // withdrawal has to clear both places. "otro" is the control that must stay in both.
    ASSERT_TRUE(core::enqueue_live_outbox(*store, id, kGroup, Bytes{1}, 1));
    ASSERT_EQ(outbox->enqueue(topic, LiveAudience::Group, id, Bytes{1}, 1), swarm_task::LiveOutcome::Waiting);
  }
  ASSERT_TRUE(delete_message_with_media(state, events, "m", kGroup));
  (void)announced();
  EXPECT_EQ(outbox->waiting(topic), 1u);
  const auto stored = core::list_live_outbox(*store);
  ASSERT_TRUE(stored);
  std::vector<std::string> rows;
  for (const auto& row : *stored) rows.push_back(row.msg_id);
  // Rows are counted by id, not by table size, so a row of the withdrawal's own would not disturb
  // the check.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "m"), 0) << "the withdrawn message's row";
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "otro"), 1);
}

// In a private chat the withdrawal speaks with the chat's own pseudonym and waits in the live
// outbox; a chat this device cannot sign for keeps everything.
TEST_F(DeleteMessageTest, APrivateChatSignsWithItsPseudonymOrRefusesUntouched) {
  const auto other = p2p::Keypair::generate_ed25519();
  // The pseudonym depends on the identity and on the chat id, so one person has a different one in
  // each chat.
  auto pseudonym_of = [](const p2p::Keypair& identity, const std::string& chat_id) {
    return core::derive_chat_pseudonym_key(core::pchat_identity_secret(identity), chat_id)->peer_id.to_bytes();
  };
  struct Case {
    const char* name;
    std::string chat_id;
    const p2p::Keypair& identity;  // whose pseudonym the chat stored
    std::optional<std::string> refusal;
  };
  // The refused chat comes first on purpose: it must leave the queue and the live outbox empty,
  // and the accepted one then expects exactly one row there.
  const std::vector<Case> cases = {
      {"a chat of another identity", "fedcba9876543210fedcba9876543210", other,
       "Este chat privado pertenece a otra identidad."},
      {"a chat of this identity", "0123456789abcdef0123456789abcdef", keypair, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string& chat_id = c.chat_id;
    core::DirectChatRow chat;
    chat.chat_id = chat_id;
    chat.peer = Bytes(38, 1);
    chat.my_pseudo = pseudonym_of(c.identity, chat_id);
    ASSERT_TRUE(core::insert_direct_chat(*store, chat)) << c.name;
    store_message("m", std::string(64, 'a'), "image/jpeg", chat_id);
    auto deleted = delete_message_with_media(state, events, "m", chat_id);
    EXPECT_TRUE(outlet->offered.empty()) << c.name << ": a private chat is never published in the clear";
    if (c.refusal) {
      ASSERT_FALSE(deleted) << c.name;
      EXPECT_EQ(deleted.error(), *c.refusal) << c.name;
      EXPECT_TRUE(core::get_message(*store, chat_id, "m").value()) << c.name;
      // The refusal has to come before any change: message still stored, nothing queued, no outbox
      // row. A check made later would leave the withdrawal half done.
      EXPECT_FALSE(queue.second.try_recv()) << c.name;
      EXPECT_TRUE(core::list_live_outbox(*store).value().empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(deleted) << c.name << ": " << deleted.error();
    EXPECT_FALSE(core::get_message(*store, chat_id, "m").value()) << c.name;
    auto sent = queue.second.try_recv();
    ASSERT_TRUE(sent) << c.name;
    const auto* live = std::get_if<command::PublishLive>(&sent->value);
    ASSERT_TRUE(live) << c.name;
    EXPECT_EQ(live->topic, core::group_topic(chat_id));
    // The send id is "del:" plus the message id, and the stored row below carries the same key,
    // which links the queued send to its row.
    EXPECT_EQ(live->send_id, "del:m");
    auto outbox = core::list_live_outbox(*store).value();
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].msg_id, "del:m");
    auto envelope = core::decode_gossip_envelope(live->data);
    ASSERT_TRUE(envelope);
    auto signal = core::decode_delete_media_signal(envelope->payload);
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->sender_peer_id, pseudonym_of(keypair, chat_id)) << "never the node's identity";
    // The outer envelope names a sender too, so it must carry the pseudonym as well; the node's
    // identity there would give away who is behind the chat name.
    EXPECT_EQ(envelope->sender_peer_id, signal->sender_peer_id);
    EXPECT_TRUE(core::verify_delete_media(*signal));
  }
}

TEST_F(DeleteMessageTest, UnderACustomRootBothRootsAreCleared) {
  const std::string cid(64, 'b');
  const auto custom = folder.path() / "otra";
  ASSERT_TRUE(core::set_config(*store, "media:custom_path", custom.string()));
  store_message("m", cid);
  // Two files lie directly under the custom root, the object and its ".mime" side file. The other
  // three lie under the default folder: flat, in "_shared" and the thumbnail. Clearing only the
  // root in use would leave these behind.
  const std::vector<fs::path> files = {custom / cid, custom / (cid + ".mime"), folder.path() / "media" / cid,
                                       folder.path() / "media" / "_shared" / cid, folder.path() / "thumbs" / cid};
  for (const auto& file : files) touch(file);
  // Tracked before the withdrawal so that the empty list at the end shows a removal and not a list
  // that never had an entry.
  state.network_uploads->track_upload(cid, "image/jpeg", 1, 1);
  ASSERT_TRUE(delete_message_with_media(state, events, "m", kGroup));
  for (const auto& file : files) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(state.network_uploads->uploads_empty()) << "no longer followed to storage nodes";
}

TEST_F(DeleteMessageTest, APhotoTheUserFiledInAnAlbumStaysWithItsVaultEntry) {
  const std::string cid(64, 'e');
  store_message("m", cid);
  {
    // The inner block gives the writer lock back before the withdrawal runs, which needs to write
    // to the same store. The row files the photo under album 'al', and that entry is what keeps
    // the file.
    auto writer = store->lock_writer();
    ASSERT_TRUE(core::execute_sql(*writer, "INSERT INTO shared_file_albums (cid, album_id) VALUES (?1, 'al')", cid));
  }
  touch(folder.path() / "media" / cid);
  ASSERT_TRUE(delete_message_with_media(state, events, "m", kGroup));
  EXPECT_TRUE(fs::exists(folder.path() / "media" / cid));
  // Keeping the local file and naming the media to the group are decided separately: the album
  // entry affects the first and not the second.
  EXPECT_EQ(announced().media_cid, cid) << "the message's media is withdrawn from the group all the same";
}

}  // namespace
}  // namespace corvetail::app
