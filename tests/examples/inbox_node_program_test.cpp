// The inbox node program itself, reached peer to peer the way programs reach it: the store
// client of the library on the network key every program has. Its HTTP side is checked from
// outside by inbox_node_test.mjs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "app/startup/startup_settings.hpp"
#include "core/node/key_address.hpp"
#include "core/node/store_client.hpp"
#include "core/node/store_request_form.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/examples/inbox_node_program.hpp"

namespace corvetail {
namespace {

using namespace core::store_wire;

TEST(InboxNodeProgram, ServesTheStoreProtocolToTheStoreClient) {
  testing::InboxNodeProgram node({"--listen", "/ip4/127.0.0.1/tcp/0", "--http", "127.0.0.1:0"});
  const std::string peer_line = node.line_starting("peer id: ");
  ASSERT_FALSE(peer_line.empty()) << "the program printed no peer id";
  const auto peer = p2p::PeerId::from_str(peer_line.substr(9));
  ASSERT_TRUE(peer) << peer_line;
  const std::string listening = node.line_starting("listening on /ip4/127.0.0.1/tcp/");
  ASSERT_FALSE(listening.empty()) << "the program printed no TCP address";
  const std::string address_text = listening.substr(13, listening.find("/p2p/") - 13);
  const auto address = p2p::Multiaddr::parse(address_text);
  ASSERT_TRUE(address) << address_text;

  examples::LoopbackDialing loopback;
  asio::io_context io;
  const auto timers = p2p::asio_timer_source(io);
  auto registry = std::make_shared<core::StoreClientRegistry>(
      [] { return std::uint64_t{0}; }, core::store_client_starter(io, timers, app::default_network_key(), false));
  const auto ask = [&](StoreOp op) -> core::StoreCallResult {
    auto call = p2p::boxed(core::store_client_call(std::move(op), std::chrono::seconds(20), registry,
                                                   core::StoreNode{*peer, {*address}}, timers));
    p2p::CountingWaker waker;
    auto cx = waker.context();
    for (;;) {
      auto polled = call->poll(cx);
      if (polled.is_ready()) return polled.take();
      io.restart();
      io.run_one_for(std::chrono::milliseconds(50));
    }
  };

  const auto owner = p2p::Keypair::generate_ed25519();
  const std::string inbox = core::sha256_base64_of_key(owner.public_key().ed25519_bytes());
  DeliveryPut put{inbox, Bytes{1, 2, 3}, {}};
  put.auth.pk = owner.public_key().ed25519_bytes();
  put.auth.ts = static_cast<std::uint64_t>(std::time(nullptr));
  const auto form = *store_op_request_form(put);
  const Bytes signature = *owner.sign(as_bytes(owner_signed_text(form.method, form.path, put.auth.ts, form.body)));
  std::copy(signature.begin(), signature.end(), put.auth.sig.begin());

  const auto hello = ask(Hello{});
  ASSERT_TRUE(hello) << hello.error().text();
  EXPECT_EQ(*hello, StoreReply(HelloReply{true, false}));
  const auto stored = ask(put);
  ASSERT_TRUE(stored) << stored.error().text();
  ASSERT_TRUE(std::holds_alternative<Answer>(*stored));
  EXPECT_EQ(std::get<Answer>(*stored).status, 200) << std::get<Answer>(*stored).error;
  EXPECT_EQ(node.line_starting("delivery record stored: "), "delivery record stored: " + inbox + " (p2p)");
  const auto read = ask(Addressed{inbox});
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(std::get<Answer>(*read).blob, (Bytes{1, 2, 3}));
  const auto pushed = ask(Push{Bytes{9}});
  ASSERT_TRUE(pushed) << pushed.error().text();
  EXPECT_EQ(*pushed, StoreReply(Pushed{PushOutcome::NotArchived, "este nodo no archiva"}));
}

}  // namespace
}  // namespace corvetail
