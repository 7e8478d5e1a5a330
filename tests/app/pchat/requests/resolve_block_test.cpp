/*
 * Checks what blocking a person, and learning that a request was accepted elsewhere, do to stored
 * requests, chats and reply settings. Blocking works by person: it takes in their pending request
 * and chats, leaves answered requests and other people alone, and returns the node items and chat
 * ids it touched so that the caller can go on with them. Settling works by chat id and acts only
 * on a pending request. In both, the secrets are wiped while the request's row stays, and the
 * events tell the interface just the lists that changed.
 */
#include "app/pchat/requests/resolve_block.hpp"

#include "core/store/pchat_blocked.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "tests/app/pchat/requests/resolve_fixture.hpp"

namespace corvetail::app::pchat {
namespace {

using testing::fresh_peer_bytes;

struct BlockTest : testing::ResolveFixture {
  // Adds a chat straight to the store, in any state, without the events that opening one through
  // the service might raise.
  void chat(const std::string& id, const Bytes& peer, std::int64_t state) {
    core::DirectChatRow row;
    row.chat_id = id;
    row.peer = peer;
    row.name = "Beto";
    row.state = state;
    ASSERT_TRUE(core::insert_direct_chat(store(), row));
  }
  std::int64_t chat_state(const std::string& id) { return core::get_direct_chat(store(), id).value()->state; }
};

TEST_F(BlockTest, BlockingAPersonBlocksTheirPendingRequestsAndChatsAndNothingOfOthers) {
  const Bytes beto = fresh_peer_bytes();
  const Bytes carla = fresh_peer_bytes();
  // The store keeps one pending request per person: the second of Beto's is filed after the
  // first was accepted, so it stays; Carla's is someone else's.
  auto first = request('a', beto, 100);
  file(first);
  // Status 1 is accepted. It frees the person's one pending place, so the next request from Beto
  // can be filed.
  ASSERT_TRUE(core::set_chat_request_status(store(), first.chat_id, 1));
  file(request('b', beto, 200));
  file(request('c', carla, 300));
  set("pchat:reply:" + std::string(32, 'b'), "00:00");
  set("pchat:reply:" + std::string(32, 'c'), "00:00");
  chat("chat-active", beto, 2);
  chat("chat-waiting", beto, 1);
  chat("chat-carla", carla, 2);

  // The name is stored without its outer spaces and control character, as the check for "Beto"
  // below shows.
  auto items = block_chat_request(*service.service, beto, "  Beto\x01 ", false, 1'700'000'000);
  ASSERT_TRUE(items) << items.error();
  // Only the pending request gives up its node items. Rebuilding the request here works because
  // `node_items` depends on the digit alone, though the pseudonym in it is new each time.
  EXPECT_EQ(items->node_items, std::vector<std::string>{request('b', beto).node_items});
  EXPECT_EQ(items->chat_ids, (std::vector<std::string>{"chat-active", "chat-waiting"}));
  EXPECT_EQ(events(), (std::vector<std::string>{R"(pchat-changed "blocked")", R"(pchat-changed "chats")",
                                                R"(pchat-changed "requests")"}));

  const auto blocked = core::get_chat_request(store(), std::string(32, 'b')).value();
  // Status 2 is blocked. The row remains as a marker, but the chat key, the preview and the reply
  // inbox are gone.
  EXPECT_EQ(blocked->status, 2);
  EXPECT_TRUE(blocked->chat_key.empty());
  EXPECT_TRUE(blocked->preview_text.empty());
  EXPECT_FALSE(setting("pchat:reply:" + std::string(32, 'b')));
  EXPECT_EQ(core::get_chat_request(store(), first.chat_id).value()->status, 1);
  EXPECT_EQ(core::get_chat_request(store(), std::string(32, 'c')).value()->status, 0);
  EXPECT_TRUE(setting("pchat:reply:" + std::string(32, 'c')));
  EXPECT_EQ(chat_state("chat-active"), 3);
  // A chat still waiting for its answer is blocked just like an active one.
  EXPECT_EQ(chat_state("chat-waiting"), 3);
  EXPECT_EQ(chat_state("chat-carla"), 2);
  EXPECT_EQ(core::get_blocked_peer(store(), beto).value()->name, "Beto");

  // A blocked request's row stays: a later copy of it is refused as already answered.
  EXPECT_FALSE(core::upsert_chat_request(store(), request('b', beto)).value());
}

TEST_F(BlockTest, BlockingWithNothingPendingTellsOnlyWhatChanged) {
  struct Case {
    bool chats_changed;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {false, {R"(pchat-changed "blocked")"}},
      {true, {R"(pchat-changed "blocked")", R"(pchat-changed "chats")"}},
  };
  for (const Case& c : cases) {
    service.env->events.clear();
    // Each round blocks a new person with nothing stored. The flag stands for chats the caller has
    // changed already, so it brings the "chats" event even though no chat id is returned.
    auto items = block_chat_request(*service.service, fresh_peer_bytes(), "Dora", c.chats_changed, 5);
    ASSERT_TRUE(items);
    EXPECT_TRUE(items->node_items.empty() && items->chat_ids.empty());
    EXPECT_EQ(events(), c.events) << c.chats_changed;
  }
}

TEST_F(BlockTest, SettlingClosesOnlyAPendingRequest) {
  const Bytes beto = fresh_peer_bytes();
  file(request('a', beto));
  set("pchat:reply:" + std::string(32, 'a'), "00:00");
  settle_requests_accepted_elsewhere(*service.service, std::string(32, 'a'));
  const auto settled = core::get_chat_request(store(), std::string(32, 'a')).value();
  EXPECT_EQ(settled->status, 1);
  // Accepting elsewhere does not need the key in this row any more, so it is wiped as on a block.
  EXPECT_TRUE(settled->chat_key.empty());
  EXPECT_FALSE(setting("pchat:reply:" + std::string(32, 'a')));
  EXPECT_EQ(events(), std::vector<std::string>{R"(pchat-changed "requests")"});

  // Already settled, or no request at all: nothing changes and nothing is told.
  service.env->events.clear();
  // Repeating the call must be harmless and silent, or the interface would reload its list for
  // nothing.
  settle_requests_accepted_elsewhere(*service.service, std::string(32, 'a'));
  settle_requests_accepted_elsewhere(*service.service, std::string(32, 'f'));
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace corvetail::app::pchat
