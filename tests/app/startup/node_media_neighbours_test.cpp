// The node's media neighbour service as a send reaches it: a new own piece is watched for
// backup and its first copies are offered to the Lethe nodes chosen for it, each copy's
// completion telling whether the node took it.
#include "app/startup/node_media_neighbours.hpp"

#include <gtest/gtest.h>

#include "app/downloads/download_parts.hpp"
#include "app/state/state.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app {
namespace {

TEST(NodeMediaNeighboursTest, ANewPieceIsWatchedAndOfferedToAtMostThreeChosenLetheNodes) {
  auto [tx, rx] = p2p::channel<SwarmCommand>(16);
  AppState state(tx, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts);
  std::vector<p2p::BoxFuture<void>> spawned;
  // Spawned tasks are only collected here, so nothing runs until the test polls them, and each
  // step of a copy can be checked in turn.
  state.downloads->spawner->attach([&](p2p::BoxFuture<void> task) { spawned.push_back(std::move(task)); });
  const auto now = static_cast<std::uint64_t>(core::store_now_seconds());
  state.discovery.lethe_registry->use([&](swarm_task::LetheRegistry& registry) {
    // Four nodes are registered, one more than the three copies expected below, so the cap is what
    // limits the count.
    for (int i = 0; i < 4; ++i) {
      registry.upsert(swarm_task::lethe_entry_from_identify(p2p::PeerId::random(), {}, static_cast<std::int64_t>(now)), now);
    }
  });
  NodeMediaNeighbours neighbours{EmitEvent{}};
  const NewPiece piece{std::string(64, 'a'), "image/jpeg", 1000};

  auto copies = neighbours.back_up_new_piece(state, piece);
  ASSERT_EQ(copies.size(), 3u);
  p2p::CountingWaker waker;
  auto cx = waker.context();
  // The first poll takes each task as far as it gets without an answer; by then its notice is
  // waiting in the channel.
  for (auto& task : spawned) (void)task->poll(cx);
  std::vector<command::LetheNotify> notices;
  while (auto command = rx.try_recv()) {
    if (auto* notice = std::get_if<command::LetheNotify>(&command->value)) notices.push_back(std::move(*notice));
  }
  ASSERT_EQ(notices.size(), 3u);
  (void)notices[0].reply.send(true);
  (void)notices[1].reply.send(false);
  // The replies only reach the copies when the tasks are polled again. The third notice gets no
  // reply, and its copy is not looked at.
  for (auto& task : spawned) (void)task->poll(cx);
  auto first = copies[0].poll(cx);
  auto second = copies[1].poll(cx);
  // Copies and notices pair up by position: the reply true to notice 0 must come out of copy 0,
  // and false out of copy 1.
  ASSERT_TRUE(first.is_ready() && second.is_ready());
  EXPECT_EQ(*first, std::optional<bool>(true));
  EXPECT_EQ(*second, std::optional<bool>(false));
  const auto watched = state.replication.watchlist->copy();
  ASSERT_EQ(watched.size(), 1u);
  EXPECT_EQ(watched[0].cid, piece.cid);

  // A piece with no id or with size 0 gives no copies, and the watchlist must stay at the one
  // piece from above.
  EXPECT_TRUE(neighbours.back_up_new_piece(state, NewPiece{"", "image/jpeg", 10}).empty());
  EXPECT_TRUE(neighbours.back_up_new_piece(state, NewPiece{std::string(64, 'b'), "image/jpeg", 0}).empty());
  EXPECT_EQ(state.replication.watchlist->copy().size(), 1u) << "an empty id or size is no piece";
}

}  // namespace
}  // namespace corvetail::app
