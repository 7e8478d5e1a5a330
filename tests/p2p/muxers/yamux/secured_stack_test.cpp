// The whole stack of a TCP connection, minus the socket: the private-network layer, the
// negotiation of "/noise", Noise, the negotiation of "/yamux/1.0.0", then yamux, over an
// in-memory pipe.
#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/core/upgrade.hpp"
#include "p2p/muxers/yamux/lib.hpp"
#include "p2p/transports/noise/lib.hpp"
#include "p2p/transports/pnet/lib.hpp"

namespace corvetail::p2p {
namespace {

/// Polls two futures in turn until both are done.
template <class A, class B>
auto run_both(A& a, B& b, Context& cx) {
  // Each future is polled until it is ready and then left alone, because take() has moved its
  // result out. A side that never finishes stays an empty optional, so callers test the optional
  // first and the result inside it second.
  std::optional<decltype(a.poll(cx).take())> a_done;
  std::optional<decltype(b.poll(cx).take())> b_done;
  // The bound turns two sides waiting on each other into a failed assertion instead of a test that
  // hangs.
  for (int round = 0; round < 100 && !(a_done && b_done); ++round) {
    if (!a_done) {
      if (auto p = a.poll(cx); p.is_ready()) a_done = p.take();
    }
    if (!b_done) {
      if (auto p = b.poll(cx); p.is_ready()) b_done = p.take();
    }
  }
  return std::pair{std::move(a_done), std::move(b_done)};
}

TEST(SecuredStack, StreamsCarryDataThroughPnetNoiseAndYamux) {
  CountingWaker waker;
  Context cx = waker.context();
  PnetKey key;
  key.bytes.fill(0x33);
  auto pipe = memory_pipe(16 * 1024);
  auto dial_pnet = pnet_handshake(key, std::move(pipe.left));
  auto listen_pnet = pnet_handshake(key, std::move(pipe.right));
  auto [dialled, listened] = run_both(*dial_pnet, *listen_pnet, cx);
  ASSERT_TRUE(dialled && *dialled && listened && *listened);

  Keypair dialer = Keypair::generate_ed25519();
  Keypair listener = Keypair::generate_ed25519();
  noise::Config dial_config = *noise::Config::create(dialer);
  // Only the dialler is told whom to expect. The listener's config names nobody, so the dialler's
  // id checked below can come only from the handshake itself.
  dial_config.expected_peer = PeerId::from_public_key(listener.public_key());
  auto outbound = apply_outbound(std::move(**dialled), std::move(dial_config), Version::V1Lazy);
  auto inbound = apply_inbound(std::move(**listened), *noise::Config::create(listener));
  auto [secured_out, secured_in] = run_both(outbound, inbound, cx);
  ASSERT_TRUE(secured_out && *secured_out && secured_in && *secured_in);
  EXPECT_EQ((*secured_out)->first, PeerId::from_public_key(listener.public_key()));
  EXPECT_EQ((*secured_in)->first, PeerId::from_public_key(dialer.public_key()));

  // The dialler's optimistic negotiation completes at once; its proposal leaves with the
  // first frame, which the listener's negotiation needs to complete.
  const yamux::Upgrade upgrade{yamux::Config{}.set_max_num_streams(64)};
  auto mux_out = apply_outbound(std::move((*secured_out)->second), upgrade, Version::V1Lazy);
  auto mux_in = apply_inbound(std::move((*secured_in)->second), upgrade);
  auto client_done = mux_out.poll(cx);
  ASSERT_TRUE(client_done.is_ready() && *client_done);
  auto client = StreamMuxerBox::box(std::move(**client_done));
  // The stream is opened before the listener has a muxer, so that the client has a frame to send
  // in the loop below.
  auto opened = client->poll_outbound(cx);
  ASSERT_TRUE(opened.is_ready() && *opened);
  StreamBox stream = std::move(**opened);
  Poll<tl::expected<yamux::Upgrade::Output, UpgradeError<Infallible>>> server_done = pending;
  for (int round = 0; round < 20 && server_done.is_pending(); ++round) {
    (void)client->poll(cx);
    server_done = mux_in.poll(cx);
  }
  ASSERT_TRUE(server_done.is_ready() && *server_done);
  auto server = StreamMuxerBox::box(std::move(**server_done));

  // The message is larger than the pipe's 16384 bytes, so it cannot cross in one go and both ends
  // must keep making progress in turn.
  Bytes message(100000);
  // The pattern repeats every 251 bytes, which does not line up with power-of-two blocks: byte
  // 8192 is 160, not 0, so a lost or repeated 8192-byte block shows up in the final comparison.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i % 251);
  std::size_t sent = 0;
  StreamBox accepted;
  Bytes received;
  for (int round = 0; round < 2000 && received.size() < message.size(); ++round) {
    // A write may take part of what is offered, so the next one starts at `sent`. Once all is
    // accepted, flushing replaces writing to push out what is still buffered.
    if (sent < message.size()) {
      auto w = stream->poll_write(cx, ByteView(message).subspan(sent));
      if (w.is_ready()) sent += w->value();
    } else {
      (void)stream->poll_flush(cx);
    }
    (void)client->poll(cx);
    // The server is never polled as a whole here: poll_inbound drives it until the stream appears,
    // and poll_read on that stream does so afterwards.
    if (!accepted) {
      if (auto got = server->poll_inbound(cx); got.is_ready() && *got) accepted = std::move(**got);
      continue;
    }
    Bytes buffer(8192);
    if (auto r = accepted->poll_read(cx, buffer); r.is_ready() && *r) {
      received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r->value()));
    }
  }
  EXPECT_EQ(received, message);
}

}  // namespace
}  // namespace corvetail::p2p
