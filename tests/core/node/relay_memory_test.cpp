// The one memory of how store and Nerve nodes are reached: store peers met at identify or
// named by a health answer, the peer behind each URL, and the candidates merged from both.
#include "core/node/relay_memory.hpp"

#include <gtest/gtest.h>

#include "p2p/core/manual_timer.hpp"

namespace corvetail::core {
namespace {

using namespace std::chrono_literals;

// Time comes from a manual clock that moves only when a test advances it, so expiry can be checked
// to the second without waiting.
class RelayMemoryTest : public ::testing::Test {
 protected:
  // Builds a health answer by hand. `store` is spliced in raw before the closing brace, so it must
  // bring its own leading comma; an empty one still leaves valid JSON.
  std::string health(const p2p::PeerId& peer, std::string_view store) {
    return R"({"peer_id":")" + peer.to_base58() + R"(","status":"ok")" + std::string(store) + "}";
  }
  p2p::ManualTimerSource timers;
  RelayMemory memory;
  p2p::PeerId store_peer = p2p::PeerId::random();
  p2p::PeerId other_peer = p2p::PeerId::random();
  p2p::Multiaddr address = *p2p::Multiaddr::parse("/ip4/10.0.0.5/tcp/4001");
};

TEST_F(RelayMemoryTest, AStoreNodeIsNamedOnceAsItsPeerAndItsUrlStaysItsFallback) {
  // Both peers come with the same address and time. Only the store protocol in the first list
  // tells them apart, so `other_peer` must not show up below.
  memory.note_store_node(store_peer, {"/ipfs/id/1.0.0", std::string(kStoreProtocol)}, {address}, timers.now());
  memory.note_store_node(other_peer, {"/ipfs/id/1.0.0"}, {address}, timers.now());
  parse_node_entry(memory, "http://10.0.0.5:8080/", health(store_peer, R"(,"store":1)"), timers.now());
  // The first URL matches the entry noted with a trailing slash. The second comes out without its
  // blanks and slash, and the empty string yields no candidate.
  const std::set<std::string> alive = {"http://10.0.0.5:8080", " http://10.0.0.9:8080/ ", ""};
  EXPECT_EQ(memory.relay_url_memory(alive, timers.now()),
            (std::vector<std::string>{"http://10.0.0.9:8080", peer_node_name(store_peer)}))
      << "sorted, the peer in place of its URL, a peer without the protocol not at all";
  // The path joins both sources: the address comes from identify and the URL from the health
  // answer. A trailing slash on the name does no harm.
  const auto path = memory.peer_id_from_multiaddr(peer_node_name(store_peer) + "/");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->addresses, std::vector<p2p::Multiaddr>{address});
  EXPECT_EQ(path->url, "http://10.0.0.5:8080");
  EXPECT_FALSE(memory.peer_id_from_multiaddr("http://10.0.0.5:8080"));
  EXPECT_FALSE(memory.peer_id_from_multiaddr("p2p://not-a-peer"));
}

TEST_F(RelayMemoryTest, OnlyAHealthAnswerThatSaysStoreOneMakesAStorePeer) {
  const std::vector<std::pair<std::string, bool>> answers = {
      {health(store_peer, R"(,"store":1)"), true},  {health(store_peer, R"(,"store":true)"), false},
      {health(store_peer, R"(,"store":2)"), false}, {health(store_peer, ""), false},
      {R"({"peer_id":"nope","store":1})", false},   {"not json", false},
  };
  for (const auto& [answer, store] : answers) {
    // A new memory for each answer; with a shared one, the store peer learned from the first
    // answer would still replace the URL in the later cases.
    RelayMemory fresh;
    parse_node_entry(fresh, "http://n", answer, timers.now());
    EXPECT_EQ(fresh.relay_url_memory({"http://n"}, timers.now()),
              std::vector<std::string>{store ? peer_node_name(store_peer) : "http://n"})
        << answer;
  }
}

TEST_F(RelayMemoryTest, AStorePeerNotSeenForSixHoursIsForgottenAndItsUrlComesBack) {
  parse_node_entry(memory, "http://n", health(store_peer, R"(,"store":1)"), timers.now());
  // The limit itself already counts as forgotten: one second short of `kStorePeerMemory` the peer
  // still stands in for its URL, and one second later the URL is back.
  timers.advance(kStorePeerMemory - 1s);
  EXPECT_EQ(memory.relay_url_memory({"http://n"}, timers.now()), std::vector<std::string>{peer_node_name(store_peer)});
  timers.advance(1s);
  EXPECT_EQ(memory.relay_url_memory({"http://n"}, timers.now()), std::vector<std::string>{"http://n"});
  // A peer name still gives a path after the peer is forgotten, but one without addresses.
  EXPECT_TRUE(memory.peer_id_from_multiaddr(peer_node_name(store_peer))->addresses.empty());
}

}  // namespace
}  // namespace corvetail::core
