#pragma once
// One device able to delete its own messages as the user does: an application state over a real
// store and folder, with the live sends it queues and the interface events it sends kept for the
// test, and the node's own media neighbour service (which notes a withdrawal in the account
// state when the state's private-chat service is set).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/downloads/download_parts.hpp"
#include "app/startup/node_media_neighbours.hpp"
#include "app/state/state.hpp"
#include "app/vault/cards/album_messages.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/records/moderation.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/outbound/queued_live_sends.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::testing {

struct CardDeletionNode {
  CardDeletionNode(core::SqliteStorePtr opened, const p2p::Keypair& keypair, const std::filesystem::path& folder)
      : store(std::move(opened)), peer(p2p::PeerId::from_public_key(keypair.public_key())) {
    store->set_own_peer_id(peer.to_bytes());
    state.store_cell->set(store);
    state.media_neighbours = std::make_shared<NodeMediaNeighbours>([](std::string_view, const std::string&) {});
    core::UserIdentity profile;
    profile.peer_id = peer.to_bytes();
    state.account->set(RunningIdentity{keypair, peer, folder, folder, false, nullptr, std::nullopt}, "", profile);
  }

  /// A message of `sender` in `group_id`; an album card when `album_source` is given, recorded
  /// as made from that album.
  void store_message(const std::string& group_id, const std::string& id, const Bytes& sender,
                     const std::optional<std::string>& album_source = std::nullopt) {
    core::ChatMessage message;
    message.id = id;
    message.group_id = group_id;
    message.sender_peer_id = sender;
    message.timestamp = 1'700'000'000 + static_cast<std::int64_t>(stored_++);
    message.media_type = album_source ? std::string(kAlbumCardType) : std::string("image/jpeg");
    message.media_cid = album_source ? std::string() : std::string(64, 'f');
    ASSERT_TRUE(core::insert_message(*store, message));
    if (album_source) {
      ASSERT_TRUE(set_album_source(*store, group_id, id, *album_source));
    }
  }
  void store_own_message(const std::string& group_id, const std::string& id,
                         const std::optional<std::string>& album_source = std::nullopt) {
    store_message(group_id, id, peer.to_bytes(), album_source);
  }

  bool holds(const std::string& group_id, const std::string& id) {
    auto message = core::get_message(*store, group_id, id);
    EXPECT_TRUE(message) << message.error().message;
    return message && *message;
  }

  /// "group/message" of every deletion announced to a group, in order.
  std::vector<std::string> announced_deletions() {
    std::vector<std::string> found;
    for (const auto& publication : queued_live_sends(queue.second)) {
      auto envelope = core::decode_gossip_envelope(publication.data);
      if (!envelope || envelope->envelope_type != core::envelope_type::delete_media) continue;
      auto signal = core::decode_delete_media_signal(envelope->payload);
      if (signal) found.push_back(signal->group_id + "/" + signal->message_id);
    }
    return found;
  }

  core::SqliteStorePtr store;
  p2p::PeerId peer;
  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(64);
  AppState state{queue.first, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts};
  swarm_task::testing::RecordingEvents events;

 private:
  std::size_t stored_ = 0;
};

}  // namespace corvetail::app::testing
