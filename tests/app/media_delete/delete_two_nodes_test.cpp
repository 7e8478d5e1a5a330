// The author withdraws a photo message between two real nodes over loopback. A's copy of the
// photo stays while a reshare still names it and goes with the last message that does; B drops
// each withdrawn message and tells its interface with `message-deleted`, and B's own copy (the
// sealed photo in its group folder and its thumbnail piece, as B received them, with their side
// files, index rows and keys) goes with the last message too, so B can neither find nor open it.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/downloads/download_parts.hpp"
#include "app/media_delete/delete_message_with_media.hpp"
#include "app/startup/command_gossip.hpp"
#include "app/swarm_task/media_v1/save_media.hpp"
#include "core/crypto/group_key_text.hpp"
#include "core/crypto/media_object.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/identity/topics.hpp"
#include "core/media/media_paths.hpp"
#include "core/media/object_writers.hpp"
#include "core/messaging/group_send.hpp"
#include "core/messaging/message_media_keys.hpp"
#include "core/messaging/private_send_gate.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/core/manual_timer.hpp"
#include "app/startup/node_media_neighbours.hpp"
#include "tests/app/loopback_node_loop.hpp"
#include "tests/app/swarm_task/loopback_node.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;
using corvetail::testing::LoopbackDialsAllowed;
using corvetail::testing::run_until;
using swarm_task::testing::Node;

constexpr const char* kGroup = "g-borrado";
constexpr const char* kChat = "0123456789abcdef0123456789abcdef";
const std::string kCid(64, 'f');

core::SealedMedia sealed(std::string_view plain) {
  return core::encrypt_convergent(ByteView(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
}

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "jpeg";
}

class DeleteTwoNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_until(io, [&] { return b.tcp_address().has_value(); }));
    a.emplace(io, timers, std::vector<std::string>{*b.tcp_address() + "/p2p/" + b.peer.to_base58()});
    state.emplace(*a->commands, timers, downloads::make_download_parts);
    state->store_cell->set(a->store);
    state->media_neighbours = std::make_shared<NodeMediaNeighbours>(EmitEvent{});
    core::UserIdentity profile;
    profile.peer_id = a->peer.to_bytes();
    state->account->set(RunningIdentity{a->keypair, a->peer, a->folder.path(), a->folder.path(), false, nullptr, std::nullopt}, "",
                        profile);
    connect_command_gossip(*state);
    // As start-up wires it: B keeps the keys a message carries.
    b.context->save_media_keys = [store = b.store](const core::ChatMessage& message) {
      core::save_message_media_keys(*store, message);
    };
    for (Node* node : {&*a, &b}) node->send(SwarmCommand{command::Subscribe{std::nullopt, core::group_topic(kGroup)}});
  }
  void TearDown() override {
    if (a) a->task->stop();
    b.task->stop();
    io.run_for(std::chrono::milliseconds(10));
  }

  /// A photo message of A, stored and sealed by A, carrying the keys of the photo and its
  /// thumbnail; B holds the group key. `cid` and `thumb` name the sealed objects.
  Bytes photo_message(const std::string& text, std::string& id, const std::string& cid = kCid,
                      const core::SealedMedia* photo = nullptr, const core::SealedMedia* thumb = nullptr) {
    auto message = core::compose_text_message({kGroup, text, ""}, a->peer.to_bytes(), "Ana");
    message.media_cid = cid;
    message.media_type = "image/jpeg";
    message.media_filename = "foto.jpg";
    message.media_size = 4;
    if (photo && thumb) {
      message.media_enc = 1;
      message.media_key = photo->key_hex;
      message.thumb_cid = core::media_cid(thumb->sealed);
      message.thumb_key = thumb->key_hex;
    }
    auto outgoing = core::seal_for_group(*a->store, a->keypair, message, {});
    EXPECT_TRUE(outgoing);
    auto key = core::get_group_key(*a->store, kGroup);
    EXPECT_TRUE(key && *key);
    EXPECT_TRUE(core::upsert_group_key(*b.store, kGroup, (*key)->key_hex, (*key)->key_version));
    id = message.id;
    return outgoing ? outgoing->envelope : Bytes{};
  }
  /// Republishes until B shows the message (gossipsub needs B in A's view of the topic first).
  bool reaches_b(const Bytes& envelope, std::size_t shown_before) {
    return run_until(
        io, [&] { return b.events->payloads("new-message").size() > shown_before; },
        [&] { a->send(SwarmCommand{command::Publish{core::group_topic(kGroup), envelope}}); });
  }
  std::vector<fs::path> photo_files() const {
    const auto folder = a->folder.path();
    return {folder / "media" / "grupo" / "foto.jpg", folder / "media" / "grupo" / (kCid + ".mime"),
            folder / "media" / kCid, folder / "thumbs" / kCid, folder / "thumbs_hq" / kCid};
  }
  /// B takes an object in as it takes any arrival: into the group folder of the message that
  /// names it as its media, else flat.
  void b_receives(const core::SealedMedia& object) {
    const swarm_task::MediaV1Disk disk{b.store, b.folder.path(), std::make_shared<swarm_task::NoContentFilter>(), nullptr};
    ASSERT_TRUE(swarm_task::keep_media_object(disk, core::HashedObject(object.sealed), "image/jpeg"));
  }
  /// Every file below B's media folder.
  std::vector<fs::path> b_media_files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(b.folder.path() / "media")) {
      if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), b.folder.path() / "media"));
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  /// What B's media server would find and open for the object: its file and its key.
  bool b_can_open(const std::string& cid) {
    auto relative = core::get_media_path(*b.store, cid);
    const core::MediaLookup lookup{b.folder.path(), b.folder.path() / "media", cid, relative ? *relative : std::nullopt};
    auto key = core::get_media_key(*b.store, cid);
    return core::locate_media_file(lookup) && key && key->has_value();
  }
  bool b_holds(const std::string& id) {
    auto stored = core::get_message(*b.store, kGroup, id);
    return stored && stored->has_value();
  }

  LoopbackDialsAllowed loopback_dials;
  asio::io_context io;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  Node b{io, timers, {}};
  std::optional<Node> a;
  std::optional<AppState> state;
  swarm_task::testing::RecordingEvents a_events;
};

TEST_F(DeleteTwoNodes, TheReceiversCopyGoesWithTheLastMessageNamingIt) {
  const auto photo = sealed("la foto de Ana");
  const auto thumb = sealed("su miniatura");
  const auto cid = core::media_cid(photo.sealed);
  const auto thumb_cid = core::media_cid(thumb.sealed);
  std::string first_id, reshare_id;
  const auto first = photo_message("la foto", first_id, cid, &photo, &thumb);
  const auto reshare = photo_message("otra vez", reshare_id, cid, &photo, &thumb);
  ASSERT_TRUE(reaches_b(first, 0));
  ASSERT_TRUE(reaches_b(reshare, 1));
  b_receives(photo);
  b_receives(thumb);
  const auto folder = core::get_media_path(*b.store, cid);
  ASSERT_TRUE(folder && *folder && (*folder)->ends_with("/foto.jpg")) << "B keeps the photo in its group folder";
  ASSERT_TRUE(b_can_open(cid));
  ASSERT_TRUE(b_can_open(thumb_cid));
  const auto group_folder = fs::path(**folder).parent_path();
  std::vector<fs::path> received{fs::path(**folder), group_folder / (cid + ".mime"), fs::path(thumb_cid),
                                 fs::path(thumb_cid + ".mime")};
  std::sort(received.begin(), received.end());
  ASSERT_EQ(b_media_files(), received);

  ASSERT_TRUE(delete_message_with_media(*state, a_events, first_id, kGroup));
  ASSERT_TRUE(run_until(io, [&] { return !b.events->payloads("message-deleted").empty(); }));
  EXPECT_TRUE(b_can_open(cid)) << "the reshare still names the photo";
  EXPECT_EQ(b_media_files().size(), 4u);

  ASSERT_TRUE(delete_message_with_media(*state, a_events, reshare_id, kGroup));
  ASSERT_TRUE(run_until(io, [&] { return b.events->payloads("message-deleted").size() == 2; }));
  EXPECT_FALSE(b_holds(reshare_id));
  EXPECT_EQ(b_media_files(), std::vector<fs::path>{}) << "the photo, its thumbnail and their side files are gone";
  for (const auto& gone : {cid, thumb_cid}) {
    EXPECT_FALSE(b_can_open(gone)) << gone;
    EXPECT_FALSE(core::get_media_path(*b.store, gone).value()) << gone;
    EXPECT_FALSE(core::get_media_key(*b.store, gone).value()) << gone;
  }
}

TEST_F(DeleteTwoNodes, TheLastMessageNamingThePhotoTakesItsFiles) {
  std::string first_id, reshare_id;
  const auto first = photo_message("la foto", first_id);
  const auto reshare = photo_message("otra vez", reshare_id);
  ASSERT_TRUE(reaches_b(first, 0));
  ASSERT_TRUE(reaches_b(reshare, 1));
  ASSERT_TRUE(core::put_media_path(*a->store, kCid, "grupo/foto.jpg"));
  for (const auto& file : photo_files()) touch(file);

  ASSERT_TRUE(delete_message_with_media(*state, a_events, first_id, kGroup));
  EXPECT_FALSE(core::get_message(*a->store, kGroup, first_id).value());
  for (const auto& file : photo_files()) EXPECT_TRUE(fs::exists(file)) << file << " stays: the reshare names it";
  ASSERT_TRUE(run_until(io, [&] { return !b.events->payloads("message-deleted").empty(); }));
  EXPECT_EQ(b.events->payloads("message-deleted").front(),
            R"({"message_id":")" + first_id + R"(","group_id":")" + kGroup + R"(","media_cid":")" + kCid + R"("})");
  EXPECT_FALSE(b_holds(first_id));
  EXPECT_TRUE(b_holds(reshare_id));

  ASSERT_TRUE(delete_message_with_media(*state, a_events, reshare_id, kGroup));
  for (const auto& file : photo_files()) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_FALSE(core::get_media_path(*a->store, kCid).value()) << "the media_index row goes with the files";
  ASSERT_TRUE(run_until(io, [&] { return b.events->payloads("message-deleted").size() == 2; }));
  EXPECT_FALSE(b_holds(reshare_id));
  EXPECT_EQ(a_events.payloads("message-deleted").size(), 2u) << "A's own interface is told too";
}

// A private chat: both people speak with their chat pseudonyms, so the withdrawal A signs with
// hers is the one B takes, and the message goes on both sides.
TEST_F(DeleteTwoNodes, AWithdrawalInAPrivateChatRemovesTheMessageOnBothSides) {
  core::GroupKeyBytes chat_key{};
  for (std::size_t i = 0; i < chat_key.size(); ++i) chat_key[i] = static_cast<std::uint8_t>(i + 1);
  auto pseudonym_of = [](const p2p::Keypair& identity) {
    return core::derive_chat_pseudonym_key(core::pchat_identity_secret(identity), kChat)->peer_id.to_bytes();
  };
  // As an accepted request leaves it on each side: the key and both pseudonyms.
  for (auto [self, other] : {std::pair{&*a, &b}, std::pair{&b, &*a}}) {
    ASSERT_TRUE(core::upsert_group_key(*self->store, kChat, core::group_key_text(chat_key), 1));
    core::DirectChatRow chat;
    chat.chat_id = kChat;
    chat.peer = other->peer.to_bytes();
    chat.peer_pseudo = pseudonym_of(other->keypair);
    chat.my_pseudo = pseudonym_of(self->keypair);
    chat.state = 2;
    ASSERT_TRUE(core::insert_direct_chat(*self->store, chat));
    self->send(SwarmCommand{command::Subscribe{std::nullopt, core::group_topic(kChat)}});
  }
  auto row = core::compose_text_message({kChat, "hola, Beto", ""}, a->peer.to_bytes(), "Ana");
  auto sealed = core::check_private_chat_send(*a->store, row, a->keypair);
  ASSERT_TRUE(sealed && *sealed);
  ASSERT_TRUE(core::insert_message(*a->store, row));
  const Bytes envelope = core::chat_message_envelope(**sealed);
  auto b_has_it = [&] { return core::get_message(*b.store, kChat, row.id).value().has_value(); };
  ASSERT_TRUE(run_until(io, b_has_it, [&] {
    a->send(SwarmCommand{command::Publish{core::group_topic(kChat), envelope}});
  }));

  ASSERT_TRUE(delete_message_with_media(*state, a_events, row.id, kChat));
  EXPECT_FALSE(core::get_message(*a->store, kChat, row.id).value());
  ASSERT_TRUE(run_until(io, [&] { return !b.events->payloads("message-deleted").empty() && !b_has_it(); }));
  EXPECT_EQ(b.events->payloads("message-deleted").front(),
            R"({"message_id":")" + row.id + R"(","group_id":")" + kChat + R"(","media_cid":""})");
}

}  // namespace
}  // namespace corvetail::app
