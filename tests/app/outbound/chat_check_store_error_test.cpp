// A private chat keeps a group row and a key under the chat's id, so every check that tells a
// chat from a group must refuse when the store cannot tell (here its chat table is gone): a
// store error taken for "not a chat" would treat the chat as a group.
#include <gtest/gtest.h>

#include "app/downloads/download_parts.hpp"
#include "app/outbound/live_send.hpp"
#include "core/crypto/group_key_text.hpp"
#include "core/messaging/group_key_events.hpp"
#include "core/node/sealed_group_card.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_directory.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/commands/messages/published_capture.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app {
namespace {

using swarm_task::testing::kGroup;

class ChatCheckStoreError : public swarm_task::testing::SwarmTaskTest {
 protected:
  core::Group chat_row(std::string name) {
    core::Group g;
    g.id = kGroup;
    g.name = std::move(name);
    g.creator_peer_id = core::testing::peer_id_of(author);
    g.created_at = 1000;
    return g;
  }
  // A card renaming the chat, sealed with the chat's key as a member holding it could.
  Bytes renaming_card(std::string name) {
    auto key = core::parse_group_key((*core::get_group_key(*author_store, kGroup))->key_hex);
    auto card = core::make_sealed_group_card(chat_row(std::move(name)), *key, 1, author_peer, author);
    EXPECT_TRUE(card);
    return envelope(21, core::encode_sealed_group_card(*card), {});
  }
};

TEST_F(ChatCheckStoreError, EverySiteRefusesWhenTheStoreCannotTellAChat) {
  author_message();  // the author's first message mints the key
  share_key();
  ASSERT_TRUE(core::upsert_group(*context.store, chat_row("Charla")));
  AppState state(commands_tx, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts);
  state.store_cell->set(context.store);
  auto published = std::make_shared<testing::PublishedCapture>();
  state.gossip_outlet->set(published);
  ASSERT_TRUE(context.store->lock_writer()->exec("DROP TABLE direct_chats"));

  // Each site, run on the chat's id: whether it refused.
  const std::pair<const char*, std::function<bool()>> sites[] = {
      {"a sealed card renames nothing and lists nothing in the directory",
       [&] {
         deliver(renaming_card("Otro nombre"));
         return (*core::get_group(*context.store, kGroup))->name == "Charla" &&
                *core::count_directory_groups(*context.store) == 0 && events->events().empty();
       }},
      {"no album or media leaves under the chat's key",
       [&] {
         auto guarded = core::require_group_key(*context.store, kGroup);
         return !guarded && guarded.error().refusal == core::SealRefusal::PrivateChatGate;
       }},
      {"the envelope goes out the chat's way, through the live outbox",
       [&] {
         publish_live_send(state, kGroup, "m-1", Bytes{1, 2, 3});
         const auto queued = queued_commands();
         const auto* live = queued.size() == 1 ? std::get_if<command::PublishLive>(&queued[0].value) : nullptr;
         return published->taken().empty() && live && live->audience == LiveAudience::PrivateChat;
       }},
  };
  for (const auto& [site, refuses] : sites) EXPECT_TRUE(refuses()) << site;
}

}  // namespace
}  // namespace corvetail::app
