// The whole stack of a TCP connection, minus the socket and the protocol negotiation: the
// private-network layer, Noise, then yamux, over an in-memory pipe.
#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/muxers/yamux/lib.hpp"
#include "p2p/transports/noise/lib.hpp"
#include "p2p/transports/pnet/lib.hpp"

namespace corvetail::p2p {
namespace {

template <class A, class B>
auto run_both(A& a, B& b, Context& cx) {
  std::optional<typename A::element_type::Output> a_done;
  std::optional<typename B::element_type::Output> b_done;
  for (int round = 0; round < 100 && !(a_done && b_done); ++round) {
    if (!a_done) {
      if (auto p = a->poll(cx); p.is_ready()) a_done = p.take();
    }
    if (!b_done) {
      if (auto p = b->poll(cx); p.is_ready()) b_done = p.take();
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
  auto [dialled, listened] = run_both(dial_pnet, listen_pnet, cx);
  ASSERT_TRUE(dialled && *dialled && listened && *listened);

  Keypair dialer = Keypair::generate_ed25519();
  Keypair listener = Keypair::generate_ed25519();
  auto outbound = noise::upgrade_outbound(*noise::Config::create(dialer), std::move(**dialled),
                                          PeerId::from_public_key(listener.public_key()));
  auto inbound = noise::upgrade_inbound(*noise::Config::create(listener), std::move(**listened));
  auto [secured_out, secured_in] = run_both(outbound, inbound, cx);
  ASSERT_TRUE(secured_out && *secured_out && secured_in && *secured_in);
  EXPECT_EQ((*secured_in)->first, PeerId::from_public_key(dialer.public_key()));

  auto client = yamux::upgrade_outbound(std::move((*secured_out)->second), yamux::Config{}.set_max_num_streams(64));
  auto server = yamux::upgrade_inbound(std::move((*secured_in)->second), yamux::Config{}.set_max_num_streams(64));
  auto opened = client.poll_outbound(cx);
  ASSERT_TRUE(opened.is_ready() && *opened);
  auto stream = std::move(**opened);
  Bytes message(100000);
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i % 251);
  std::size_t sent = 0;
  std::unique_ptr<yamux::Stream> accepted;
  Bytes received;
  for (int round = 0; round < 2000 && received.size() < message.size(); ++round) {
    if (sent < message.size()) {
      auto w = stream->poll_write(cx, ByteView(message).subspan(sent));
      if (w.is_ready()) sent += w->value();
    } else {
      (void)stream->poll_flush(cx);
    }
    (void)client.poll(cx);
    if (!accepted) {
      if (auto got = server.poll_inbound(cx); got.is_ready() && *got) accepted = std::move(**got);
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
