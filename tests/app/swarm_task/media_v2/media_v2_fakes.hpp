#pragma once
// What the media v2 tests share: a swarm port that records the requests it sends and answers
// whether the peer is connected as the test says, and reading a one-shot answer that must
// already be there.
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "app/swarm_task/media_v2/media_v2_exchange.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/oneshot.hpp"

namespace corvetail::app::swarm_task::testing {

class FakeMediaV2Port final : public MediaV2Port {
 public:
  std::uint64_t send_request(const p2p::PeerId& peer, core::MediaV2Request request) override {
    sent.emplace_back(peer, std::move(request));
    return next_id++;
  }
  bool is_connected(const p2p::PeerId&) const override { return connected; }
  void disconnect_peer(const p2p::PeerId& peer) override { disconnected.push_back(peer); }

  std::uint64_t next_id = 100;
  bool connected = true;
  std::vector<std::pair<p2p::PeerId, core::MediaV2Request>> sent;
  std::vector<p2p::PeerId> disconnected;
};

/// The value already sent on the one-shot; none when the sender went without sending. Fails
/// the test when nothing has happened yet.
template <class T>
std::optional<T> sent_value(p2p::OneshotReceiver<T>& answer) {
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = answer.poll(cx);
  EXPECT_FALSE(polled.is_pending()) << "nothing answered yet";
  if (polled.is_pending()) return std::nullopt;
  return polled.take();
}

}  // namespace corvetail::app::swarm_task::testing
