// A Meta and a Chunk exchange of the ranged media protocol between two swarms on 127.0.0.1,
// each mounting only that protocol, as the node will: the asker's request reaches the holder
// as it was sent and the holder's answer comes back whole.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <deque>
#include <memory>

#include "core/media/media_v2_codec.hpp"
#include "core/node/exchange_codec.hpp"
#include "core/node/main_swarm_transport.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/protocols/relay/client/client_transport.hpp"
#include "p2p/protocols/request_response/behaviour.hpp"

namespace corvetail::core {
namespace {

namespace rr = p2p::request_response;
using MediaBehaviour = rr::Behaviour<ExchangeCodec<MediaV2Codec>>;
using MediaSwarm = p2p::Swarm<MediaBehaviour>;
using Exchanged = rr::RequestResponseMessage<MediaV2Request, MediaV2Response>;

/// One swarm that speaks only the ranged media protocol.
class MediaPeer {
 public:
  // The relay client yields two halves, and only its transport is used here. The constructor
  // throws on failure because a fatal gtest assertion cannot be used in a constructor.
  MediaPeer(asio::io_context& io, const p2p::PnetKey& network_key) {
    auto timers = p2p::asio_timer_source(io);
    auto relay = p2p::relay::client::new_client(id, timers);
    auto transport = build_main_transport(io, timers, keypair_, network_key, std::move(relay.transport));
    if (!transport) throw std::runtime_error(transport.error().message);
    // Full support lets the same class send requests and answer them, so asker and holder differ
    // only in what the test does with them.
    MediaBehaviour media(ExchangeCodec<MediaV2Codec>{},
                         {{*p2p::StreamProtocol::try_from_owned(std::string(kMediaV2Protocol)), rr::ProtocolSupport::Full}},
                         {std::chrono::seconds(60), 1000}, timers);
    swarm = std::make_unique<MediaSwarm>(std::move(*transport), std::move(media), id,
                                         p2p::SwarmConfig::with_runtime_executor(io));
  }

  /// Polls the swarm until it has nothing ready, keeping what the test looks at.
  void drain() {
    p2p::Context cx = waker_.context();
    // Polling goes on until the swarm is no longer ready, since one wake-up may stand for several
    // events.
    for (auto polled = swarm->poll(cx); polled.is_ready(); polled = swarm->poll(cx)) {
      auto event = polled.take();
      if (auto* address = event.get<MediaSwarm::Event::NewListenAddr>()) addresses.push_back(address->address);
      if (auto* up = event.get<MediaSwarm::Event::ConnectionEstablished>()) connected = up->peer_id;
      auto* behaviour = event.get<MediaSwarm::Event::Behaviour>();
      // Other behaviour events, such as a failed request, are not kept. A failure therefore shows
      // up as a wait that runs out, not as an error.
      if (behaviour == nullptr) continue;
      if (auto* message = std::get_if<MediaBehaviour::Event::Message>(&behaviour->event.value)) {
        messages.push_back(std::move(message->message));
      }
    }
  }

  // The order matters: id is computed from keypair_, so the key must be declared, and thus built,
  // first.
  p2p::Keypair keypair_ = p2p::Keypair::generate_ed25519();
  p2p::PeerId id = p2p::PeerId::from_public_key(keypair_.public_key());
  std::unique_ptr<MediaSwarm> swarm;
  std::vector<p2p::Multiaddr> addresses;
  std::optional<p2p::PeerId> connected;
  std::deque<Exchanged> messages;

 private:
  p2p::CountingWaker waker_;
};

/// Drives both peers until `done` holds; false after a bounded wait.
template <class Done>
bool drive_until(asio::io_context& io, MediaPeer& a, MediaPeer& b, Done done) {
  // The steady clock is not moved by changes to the system time, so the bound stays a real 20
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // Both swarms share one thread and one io_context, so each turn must poll both; leaving one
    // out would stall the other's handshake or answer.
    a.drain();
    b.drain();
    if (done()) return true;
    // An io_context that ran out of work stays stopped, and later runs return at once, until it is
    // restarted.
    io.restart();
    // The short limit returns control to the polls even when no I/O completes.
    io.run_one_for(std::chrono::milliseconds(5));
  }
  return false;
}

class MediaV2Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(holder.swarm->listen_on(*p2p::Multiaddr::parse(examples::kLoopbackTcp)));
    // The dialable address is known only from the listen event, so dialling has to wait for it.
    ASSERT_TRUE(drive_until(io, asker, holder, [&] { return !holder.addresses.empty(); }));
    ASSERT_TRUE(asker.swarm->dial(p2p::dial_opts::DialOpts::peer(holder.id, {holder.addresses.front()})));
    // The two sides learn of the connection at different moments, so both must have reported it
    // before a test sends anything.
    ASSERT_TRUE(drive_until(io, asker, holder, [&] { return asker.connected && holder.connected; }));
  }

  /// The asker sends `request`; the holder answers `answer`. What each side received.
  std::optional<std::pair<MediaV2Request, MediaV2Response>> exchange(MediaV2Request request, MediaV2Response answer) {
    asker.swarm->behaviour().send_request(holder.id, std::move(request));
    std::optional<MediaV2Request> received;
    bool answered = drive_until(io, asker, holder, [&] {
      if (holder.messages.empty()) return false;
      auto inbound = std::get_if<Exchanged::Request>(&holder.messages.front().value);
      if (inbound == nullptr) return false;
      // The request is copied out first, as inbound points into the front of the queue and dies
      // with pop_front. The channel is moved because it serves a single answer.
      received = inbound->request;
      holder.swarm->behaviour().send_response(std::move(inbound->channel), answer);
      holder.messages.pop_front();
      return true;
    });
    if (!answered) return std::nullopt;
    std::optional<MediaV2Response> response;
    bool came_back = drive_until(io, asker, holder, [&] {
      if (asker.messages.empty()) return false;
      // Anything that is not a response is dropped from the queue and the wait goes on.
      auto outbound = std::get_if<Exchanged::Response>(&asker.messages.front().value);
      if (outbound != nullptr) response = outbound->response;
      asker.messages.pop_front();
      return response.has_value();
    });
    if (!came_back) return std::nullopt;
    return std::pair{std::move(*received), std::move(*response)};
  }

  examples::LoopbackDialing loopback;
  // Declared before the peers, which are built on it, so it is also destroyed after them. The same
  // holds for network_key, which both peers share; with different keys they could not complete a
  // connection.
  asio::io_context io;
  const p2p::PnetKey network_key = examples::example_network_key(0x5d);
  MediaPeer asker{io, network_key};
  MediaPeer holder{io, network_key};
};

TEST_F(MediaV2Exchange, MetaThenAChunk) {
  const std::string cid(64, 'a');
  auto meta = exchange(MediaV2MetaRequest{cid}, MediaV2Meta{6'000'000, "video/mp4", true});
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->first, MediaV2Request(MediaV2MetaRequest{cid}));
  EXPECT_EQ(meta->second, MediaV2Response(MediaV2Meta{6'000'000, "video/mp4", true}));

  // A chunk of exactly the largest size must still travel whole through the real transport, where
  // it arrives in many pieces.
  Bytes data(kMediaV2ChunkMax);
  // The product is cut to a byte, so i = 37 gives 259, stored as 3. Neighbouring bytes differ, so
  // lost or shifted data shows in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  auto chunk = exchange(MediaV2ChunkRequest{cid, 4'194'304, 4'195'328}, MediaV2Chunk{4'194'304, data});
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->first, MediaV2Request(MediaV2ChunkRequest{cid, 4'194'304, 4'195'328}));
  EXPECT_EQ(chunk->second, MediaV2Response(MediaV2Chunk{4'194'304, data}));
}

}  // namespace
}  // namespace corvetail::core
