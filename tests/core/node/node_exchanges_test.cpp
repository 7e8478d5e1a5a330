// The node's small request-response members between two nodes built as start-up builds them,
// on 127.0.0.1: a request asked by one node reaches the other's member, and its answer comes
// back to the asker.
#include <gtest/gtest.h>

#include "examples/local_nodes.hpp"

namespace corvetail::core {
namespace {

using examples::SwarmNode;

class NodeExchanges : public ::testing::Test {
 protected:
  void SetUp() override {
    for (SwarmNode* node : {&a, &b}) {
      auto started = node->start(io, network_key);
      ASSERT_TRUE(started) << started.error().message;
    }
    auto connected = examples::connect(io, a, b);
    ASSERT_TRUE(connected) << connected.error().message;
  }

  /// Member M of `asker` sends `request` to `answerer`, which answers with `answer`; what the
  /// answerer received and what came back, or nothing when either did not arrive in time.
  template <NodeMember M, class Request, class Response>
  std::optional<std::pair<Request, Response>> exchange(SwarmNode& asker, SwarmNode& answerer, Request request,
                                                       Response answer) {
    using Member = std::decay_t<decltype(asker.swarm->behaviour().member<M>())>;
    using Event = typename Member::ToSwarmEvent;
    using Message = typename Event::Message;
    asker.swarm->behaviour().member<M>().send_request(*answerer.id, std::move(request));

    std::optional<Request> received;
    auto answered = examples::drive_until(io, {&asker, &answerer}, [&] {
      auto message = take<M, Message>(answerer);
      if (!message) return false;
      auto* inbound = std::get_if<typename decltype(message->message)::Request>(&message->message.value);
      if (!inbound) return false;
      received = inbound->request;
      answerer.swarm->behaviour().member<M>().send_response(std::move(inbound->channel), answer);
      return true;
    });
    if (!answered) return std::nullopt;

    std::optional<Response> response;
    auto came_back = examples::drive_until(io, {&asker, &answerer}, [&] {
      auto message = take<M, Message>(asker);
      if (!message) return false;
      auto* outbound = std::get_if<typename decltype(message->message)::Response>(&message->message.value);
      if (outbound) response = outbound->response;
      return outbound != nullptr;
    });
    if (!came_back) return std::nullopt;
    return std::pair{std::move(*received), std::move(*response)};
  }

  /// The oldest message event of member M that `node` reported; other events are dropped.
  template <NodeMember M, class Message>
  static std::optional<Message> take(SwarmNode& node) {
    using Labelled = MemberEvent<M, typename std::decay_t<decltype(node.swarm->behaviour().member<M>())>::ToSwarmEvent>;
    while (!node.other_events.empty()) {
      auto event = std::move(node.other_events.front());
      node.other_events.pop_front();
      auto* mine = std::get_if<Labelled>(&event.value);
      if (!mine) continue;
      if (auto* message = std::get_if<Message>(&mine->event.value)) return std::move(*message);
    }
    return std::nullopt;
  }

  examples::LoopbackDialing loopback;
  asio::io_context io;
  const p2p::PnetKey network_key = examples::example_network_key(0x3c);
  SwarmNode a, b;
};

TEST_F(NodeExchanges, ThumbnailBatch) {
  ThumbsSyncRequest request{"grupo", {"cid-1", "cid-2"}};
  ThumbsSyncResponse answer{{"cid-1", Bytes(5000, 0x7f)}};
  auto done = exchange<NodeMember::ThumbsSync>(a, b, request, answer);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->first, request);
  EXPECT_EQ(done->second, answer);
}

TEST_F(NodeExchanges, ReplicaQueryPinRequestMediaDigestAndDirectory) {
  auto query = exchange<NodeMember::ReplQuery>(b, a, ReplQueryRequest{"g"}, ReplQueryResponse{true, 10, 2, true});
  ASSERT_TRUE(query);
  EXPECT_EQ(query->second, (ReplQueryResponse{true, 10, 2, true}));

  auto pin = exchange<NodeMember::PinRequest>(a, b, PinRequest{"cid", 3},
                                              static_cast<std::uint8_t>(PinStatus::Rejected));
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->first, (PinRequest{"cid", 3}));
  EXPECT_EQ(pin_status_name(pin->second), "Rejected");

  auto digest = exchange<NodeMember::MediaDigest>(a, b, MediaDigestRequest{{"g", 5}}, MediaDigestResponse{{"g", 2}});
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->second, (MediaDigestResponse{{"g", 2}}));

  auto directory = exchange<NodeMember::DirSync>(b, a, DirSyncRequest{1}, DirSyncResponse{});
  ASSERT_TRUE(directory);
  EXPECT_TRUE(directory->second.directory.empty());
}

}  // namespace
}  // namespace corvetail::core
