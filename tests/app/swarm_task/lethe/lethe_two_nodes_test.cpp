// Two real nodes over loopback speak the lethe-query protocol through their network tasks: A
// asks what B holds and which fragments its shard keeps, offers B an object, and asks B to
// attest what it holds; the attestation comes back verified and counted for the interface.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/store/lethe_fragments.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/loopback_node_loop.hpp"
#include "tests/app/swarm_task/loopback_node.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using corvetail::testing::LoopbackDialsAllowed;
using corvetail::testing::run_until;
using swarm_task::testing::Node;

/// None while the answer is still awaited; then the answer, or none when the reply closed.
template <class T>
std::optional<std::optional<T>> take_ready(std::optional<p2p::OneshotReceiver<T>>& receiver) {
  if (!receiver) return std::nullopt;
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = receiver->poll(cx);
  if (polled.is_pending()) return std::nullopt;
  receiver.reset();
  return polled.take();
}

TEST(LetheQueryTwoNodes, AHoldingNodeAnswersTakesAnOfferAndAttestsWhatItKeeps) {
  LoopbackDialsAllowed loopback_dials;
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  const std::string kept(64, 'a');
  const std::string offered = "b" + std::string(63, '1');

  std::vector<downloads::IngestRequest> offers;
  Node b(io, timers, {}, core::desktop_node_flags(), [&](swarm_task::SwarmTaskContext& context) {
    context.lethe.settings->set({true, 0, {}});
    context.take_lethe_offer = [&](downloads::IngestRequest request) { offers.push_back(std::move(request)); };
  });
  ASSERT_TRUE(core::insert_lethe_fragment(*b.store, kept, "video/mp4", 10, "", 0));
  ASSERT_TRUE(run_until(io, [&] { return b.tcp_address().has_value(); }));
  Node a(io, timers, {*b.tcp_address() + "/p2p/" + b.peer.to_base58()});

  // A request sent before the connection is up fails and answers empty; A asks again.
  std::optional<p2p::OneshotReceiver<Bytes>> held_answer;
  std::optional<Bytes> held;
  ASSERT_TRUE(run_until(
      io,
      [&] {
        if (auto answer = take_ready(held_answer); answer && *answer && !(*answer)->empty()) held = **answer;
        return held.has_value();
      },
      [&] {
        auto [reply, answer] = p2p::oneshot<Bytes>();
        held_answer.emplace(std::move(answer));
        a.send(SwarmCommand{command::LetheHasCids{{offered, kept}, b.peer, std::move(reply)}});
      }));
  EXPECT_EQ(*held, (Bytes{0, 1}));

  auto [list_reply, list_answer] = p2p::oneshot<Result<core::lethe_response::ListByShardResp>>();
  std::optional<p2p::OneshotReceiver<Result<core::lethe_response::ListByShardResp>>> listing(std::move(list_answer));
  a.send(SwarmCommand{command::LetheListByShard{b.peer, {"", 0, 0, 10}, std::move(list_reply)}});
  std::optional<std::optional<Result<core::lethe_response::ListByShardResp>>> page;
  ASSERT_TRUE(run_until(io, [&] { return (page = take_ready(listing)).has_value(); }));
  ASSERT_TRUE(*page && **page);
  EXPECT_EQ((**page)->cids, std::vector<std::string>{kept});

  auto [notify_reply, notify_answer] = p2p::oneshot<bool>();
  std::optional<p2p::OneshotReceiver<bool>> notified(std::move(notify_answer));
  a.send(SwarmCommand{command::LetheNotify{b.peer, {offered, 1234, "image/jpeg"}, std::move(notify_reply)}});
  std::optional<std::optional<bool>> accepted;
  ASSERT_TRUE(run_until(io, [&] { return (accepted = take_ready(notified)).has_value(); }));
  EXPECT_EQ(*accepted, std::optional<bool>(true));
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0], (downloads::IngestRequest{a.peer, std::nullopt, offered, "image/jpeg"}));

  a.send(SwarmCommand{command::AttestationQuery{b.peer, {offered, kept}}});
  ASSERT_TRUE(run_until(io, [&] { return !a.context->lethe.attestation_holders->holders(kept).empty(); }));
  EXPECT_EQ(a.context->lethe.attestation_holders->holders(kept).begin()->first, b.peer);
  EXPECT_TRUE(a.context->lethe.attestation_holders->holders(offered).empty()) << "only what B keeps is attested";
  {
    std::lock_guard lock(a.context->lethe.attestation_batch->mutex);
    EXPECT_EQ(a.context->lethe.attestation_batch->counts, (std::map<std::string, std::uint32_t>{{kept, 1}}));
  }

  a.task->stop();
  b.task->stop();
  io.run_for(10ms);
}

}  // namespace
}  // namespace corvetail::app
