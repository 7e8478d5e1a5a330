// The node's small request-response members between two nodes built as start-up builds them,
// on 127.0.0.1: a request asked by one node reaches the other's member, and its answer comes
// back to the asker.
#include <gtest/gtest.h>

#include "core/node/main_swarm_transport.hpp"
#include "core/node/store_server_gate.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/protocols/relay/client/client_transport.hpp"
#include "tests/core/node/store_wire_vectors.hpp"

namespace corvetail::core {
namespace {

using examples::SwarmNode;

// Each test gets its own io_context and two new nodes that are already connected. No thread is
// started here: the test itself drives the nodes through examples::drive_until.
class NodeExchanges : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only b gets the store server switched on, so a test of the store protocol has to use b as
    // the serving side.
    NodeFlags store_server = desktop_node_flags();
    store_server.store_server = true;
    auto started = a.start(io, network_key);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a node
    // that did not start.
    ASSERT_TRUE(started) << started.error().message;
    started = b.start(io, network_key, store_server);
    ASSERT_TRUE(started) << started.error().message;
    // The exchanges send to a peer id and give no address, so the connection has to be up before
    // they begin.
    auto connected = examples::connect(io, a, b);
    ASSERT_TRUE(connected) << connected.error().message;
  }

  /// The request-response behaviour of member M, inside its switch when the member is optional.
  template <NodeMember M>
  static auto& requests(SwarmNode& node) {
    // The requires test is settled at compile time for each M. An optional member is dereferenced
    // without a check, so it must be switched on in the node it is asked of.
    auto& slot = node.swarm->behaviour().member<M>();
    if constexpr (requires { slot.inner(); }) {
      return *slot.inner();
    } else {
      return slot;
    }
  }

  /// Member M of `asker` sends `request` to `answerer`, which answers with `answer`; what the
  /// answerer received and what came back, or nothing when either did not arrive in time.
  template <NodeMember M, class Request, class Response>
  std::optional<std::pair<Request, Response>> exchange(SwarmNode& asker, SwarmNode& answerer, Request request,
                                                       Response answer) {
    using Member = std::decay_t<decltype(requests<M>(asker))>;
    using Event = typename Member::ToSwarmEvent;
    using Message = typename Event::Message;
    // The result is not known yet at this point. The two drives below watch first for the request
    // to arrive and then for its answer.
    requests<M>(asker).send_request(*answerer.id, std::move(request));

    std::optional<Request> received;
    // Both nodes are driven, since one has to send while the other receives. The message is local
    // to the lambda, so the request is copied out and the channel moved out before it returns; the
    // channel ties the answer to this very request.
    auto answered = examples::drive_until(io, {&asker, &answerer}, [&] {
      auto message = take<M, Message>(answerer);
      if (!message) return false;
      auto* inbound = std::get_if<typename decltype(message->message)::Request>(&message->message.value);
      if (!inbound) return false;
      received = inbound->request;
      requests<M>(answerer).send_response(std::move(inbound->channel), answer);
      return true;
    });
    if (!answered) return std::nullopt;

    std::optional<Response> response;
    // The answerer is driven here as well, because its answer still has to leave it.
    auto came_back = examples::drive_until(io, {&asker, &answerer}, [&] {
      auto message = take<M, Message>(asker);
      if (!message) return false;
      auto* outbound = std::get_if<typename decltype(message->message)::Response>(&message->message.value);
      if (outbound) response = outbound->response;
      return outbound != nullptr;
    });
    if (!came_back) return std::nullopt;
    // Both optionals are filled by now: each lambda returns true only after setting its own.
    return std::pair{std::move(*received), std::move(*response)};
  }

  /// The oldest message event of member M that `node` reported; other events are dropped.
  template <NodeMember M, class Message>
  static std::optional<Message> take(SwarmNode& node) {
    using Labelled = MemberEvent<M, typename std::decay_t<decltype(requests<M>(node))>::ToSwarmEvent>;
    // An event leaves the queue before it is looked at, so events of other members are lost to
    // later calls. Exchanges on the same nodes must therefore run one after another, not
    // interleaved.
    while (!node.other_events.empty()) {
      auto event = std::move(node.other_events.front());
      node.other_events.pop_front();
      auto* mine = std::get_if<Labelled>(&event.value);
      if (!mine) continue;
      // An event of the right member that is not a message, such as a failure, is dropped too. In
      // exchange it then shows up as a missing answer and not as an error text.
      if (auto* message = std::get_if<Message>(&mine->event.value)) return std::move(*message);
    }
    return std::nullopt;
  }

  // Members are destroyed in reverse order, so this and io are set up before the nodes and outlast
  // them. Keep a and b below both.
  examples::LoopbackDialing loopback;
  asio::io_context io;
  // Nodes can only talk when they hold the same pre-shared key, so both of them, and the store
  // requester further down, are given this one.
  const p2p::PnetKey network_key = examples::example_network_key(0x3c);
  SwarmNode a, b;
};

TEST_F(NodeExchanges, ThumbnailBatch) {
  // Two thumbnails are asked for and one is answered: the exchange carries the answer as given,
  // with nothing filled in for the missing one.
  ThumbsSyncRequest request{"grupo", {"cid-1", "cid-2"}};
  ThumbsSyncResponse answer{{"cid-1", Bytes(5000, 0x7f)}};
  auto done = exchange<NodeMember::ThumbsSync>(a, b, request, answer);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->first, request);
  EXPECT_EQ(done->second, answer);
}

TEST_F(NodeExchanges, ReplicaQueryPinRequestMediaDigestAndDirectory) {
  // Here b asks and a answers, while the pin request goes the other way, so both nodes are
  // exercised in both roles.
  auto query = exchange<NodeMember::ReplQuery>(b, a, ReplQueryRequest{"g"}, ReplQueryResponse{true, 10, 2, true});
  ASSERT_TRUE(query);
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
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

TEST_F(NodeExchanges, WholeMediaObject) {
  const std::string cid(64, 'a');
  // By far the largest answer in these tests. The comparison covers every byte of it, not just its
  // length.
  const MediaV1Response answer{"image/jpeg", Bytes(300'000, 0x5c)};
  auto done = exchange<NodeMember::MediaV1>(a, b, cid, answer);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->first, cid);
  EXPECT_EQ(done->second, answer);
}

TEST_F(NodeExchanges, ReconciliationFetch) {
  // The fetch names one message and the reply another, so a request and a reply that got mixed up
  // would not compare equal.
  const recon::Request request{{recon::kGroupHistoryClass, to_bytes("grupo")}, recon::Fetch{{{7, to_bytes("msg-1")}}}};
  const recon::Response answer{recon::FetchReply{{0, 0, 0, 1, 0x2a}, {{9, to_bytes("msg-2")}}, false}};
  auto done = exchange<NodeMember::Recon>(a, b, request, answer);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->first, request);
  EXPECT_EQ(done->second, answer);
}

// A swarm that only asks the store protocol, on the main swarm's transport, with a fresh identity.
class StoreRequester {
 public:
  using Behaviour = p2p::request_response::Behaviour<StoreCodec>;
  using Event = Behaviour::Event;

  // The transport and the swarm must be given the same identity, so both take it from keypair_,
  // which is ready before this body runs.
  StoreRequester(asio::io_context& io, const p2p::PnetKey& network_key) {
    auto timers = p2p::asio_timer_source(io);
    auto relay = p2p::relay::client::new_client(p2p::PeerId::from_public_key(keypair_.public_key()), timers);
    auto transport = build_main_transport(io, timers, keypair_, network_key, std::move(relay.transport));
    if (!transport) throw std::runtime_error(transport.error().message);
    // Registered as outbound only: this side asks and never serves the protocol.
    Behaviour store(StoreCodec{},
                    {{*p2p::StreamProtocol::try_from_owned("/crvt3/store/1.0.0"),
                      p2p::request_response::ProtocolSupport::Outbound}},
                    {std::chrono::seconds(60), 8}, timers);
    swarm_ = std::make_unique<p2p::Swarm<Behaviour>>(std::move(*transport), std::move(store),
                                                     p2p::PeerId::from_public_key(keypair_.public_key()),
                                                     p2p::SwarmConfig::with_runtime_executor(io));
  }

  /// Dials the node and sends the operation once connected.
  void ask(const SwarmNode& node, const p2p::Multiaddr& address, store_wire::StoreOp op) {
    // Kept until reply() sees the connection established, as there is no one to send it to before
    // that. The result of the dial is discarded, so a dial that fails appears only as a reply that
    // never comes.
    waiting_ = std::move(op);
    (void)swarm_->dial(p2p::dial_opts::DialOpts::peer(*node.id, {address}));
  }

  /// Polls the swarm; the reply once it has come.
  std::optional<store_wire::StoreReply> reply() {
    // Takes events until the swarm has none ready. It returns at the first response and leaves
    // later events for the next call.
    p2p::Context cx = waker_.context();
    for (auto polled = swarm_->poll(cx); polled.is_ready(); polled = swarm_->poll(cx)) {
      auto event = polled.take();
      // Testing waiting_ makes the operation go out once, even if a second connection is reported.
      if (auto* up = event.template get<p2p::Swarm<Behaviour>::Event::ConnectionEstablished>(); up && waiting_) {
        swarm_->behaviour().send_request(up->peer_id, std::move(*waiting_));
        // A moved-from optional still counts as holding a value, so it has to be cleared by hand.
        waiting_.reset();
      }
      auto* behaviour = event.template get<p2p::Swarm<Behaviour>::Event::Behaviour>();
      if (behaviour == nullptr) continue;
      auto* message = std::get_if<Event::Message>(&behaviour->event.value);
      if (message == nullptr) continue;
      using Exchanged = std::decay_t<decltype(message->message)>;
      if (auto* response = std::get_if<Exchanged::Response>(&message->message.value)) {
        return response->response;
      }
    }
    return std::nullopt;
  }

 private:
  p2p::Keypair keypair_ = p2p::Keypair::generate_ed25519();
  // Supplies the context that poll needs. The test does not wait for a wake; it simply calls
  // reply() again.
  p2p::CountingWaker waker_;
  std::optional<store_wire::StoreOp> waiting_;
  // Held by pointer because the swarm can only be built once the constructor has its transport.
  std::unique_ptr<p2p::Swarm<Behaviour>> swarm_;
};

TEST_F(NodeExchanges, StoreServerChecksTheOwnerSignatureAndClock) {
  const auto owner = p2p::Keypair::generate_ed25519();
  // Read once and used both to sign and to check, so the outcome does not depend on how long the
  // test runs.
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  using store_wire::StoreOp;
  struct Case {
    const char* what;
    StoreOp op;
    bool refused;
  };
  // The first two cases differ only in the time signed: 660 seconds is eleven minutes. The third
  // carries an owner that did not sign this operation with the key above.
  const Case cases[] = {
      {"signed now", testing::signed_op(store_wire::IndexGet{testing::kAddr, {}}, owner, now), false},
      {"signed eleven minutes ago", testing::signed_op(store_wire::IndexGet{testing::kAddr, {}}, owner, now - 660),
       true},
      {"signature of the right shape only", store_wire::IndexGet{testing::kAddr, testing::owner()}, true},
  };
  auto address = examples::listen_on_loopback(io, b);
  ASSERT_TRUE(address) << address.error().message;
  for (const auto& c : cases) {
    // Every case has a new requester, so it starts with its own identity and connection and no
    // reply left from the case before.
    StoreRequester requester(io, network_key);
    requester.ask(b, *address, c.op);
    // The serving node answers what it refuses, and a stand-in answer for the rest.
    store_wire::Answer served;
    served.status = 200;
    std::optional<store_wire::StoreReply> reply;
    // Declared outside the lambda because the reply is compared with it after the drive has ended.
    std::optional<store_wire::StoreReply> refusal;
    // Only b is driven by the helper. The requester is not a SwarmNode, so it moves forward only
    // through the reply() call at the end of this lambda, which must run on every pass, whether or
    // not a request has arrived.
    const bool answered = examples::drive_until(io, {&b}, [&] {
      if (auto message = take<NodeMember::Store, StoreServerEvent::Message>(b)) {
        using Exchanged = std::decay_t<decltype(message->message)>;
        auto& request = std::get<Exchanged::Request>(message->message.value);
        EXPECT_EQ(request.request, c.op) << c.what;
        refusal = store_wire::store_request_refusal(request.request, now);
        b.swarm->behaviour().store()->send_response(std::move(request.channel), refusal ? *refusal : served);
      }
      reply = requester.reply();
      return reply.has_value();
    });
    ASSERT_TRUE(answered) << c.what;
    EXPECT_EQ(refusal.has_value(), c.refused) << c.what;
    // The drive ends only once a reply is there, so it can be dereferenced. A refused case must
    // receive the refusal itself, and the accepted one the answer with status 200.
    EXPECT_EQ(*reply, refusal ? *refusal : store_wire::StoreReply(served)) << c.what;
  }
}

}  // namespace
}  // namespace corvetail::core
