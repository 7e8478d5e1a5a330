// The inbox node program itself, reached peer to peer the way programs reach it: the store
// client of the library on the network key every program has, directly and through a relay.
// Its HTTP side is checked from outside by inbox_node_test.mjs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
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

/// Store calls to one node, each under the identity of the registry's current generation.
class StoreAsker {
 public:
  // The registry asks the first callback for the current generation, so bumping generation_ is
  // enough to move later calls to another identity. The callback holds this, which ties the
  // registry to this object's lifetime and place in memory.
  StoreAsker()
      : registry_(std::make_shared<core::StoreClientRegistry>(
            [this] { return generation_.load(); },
            core::store_client_starter(io_, timers_, app::default_network_key(), false))) {}

  /// The next calls go under a fresh identity.
  void change_identity() { ++generation_; }

  // Blocks until the call is over, with no thread of its own: each turn polls the call once, then
  // lets io_ run at most one handler, waiting up to 50 ms for it. Network and timer work of this
  // client advances only inside this loop. The 20 s given to the call bound the wait, since the
  // loop itself has no limit.
  core::StoreCallResult ask(StoreOp op, const core::StoreNode& node) {
    auto call = p2p::boxed(core::store_client_call(std::move(op), std::chrono::seconds(20), registry_, node, timers_));
    p2p::CountingWaker waker;
    auto cx = waker.context();
    for (;;) {
      auto polled = call->poll(cx);
      if (polled.is_ready()) return polled.take();
      // An io_context that has run out of work counts as stopped, and run_one_for would then
      // return at once without running later handlers. Restarting before each turn clears that
      // state.
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(50));
    }
  }

 private:
  // The order of the members matters: timers_ and registry_ are built from io_, and members are
  // destroyed in reverse, so the registry goes first and the io_context last.
  asio::io_context io_;
  std::shared_ptr<p2p::TimerSource> timers_ = p2p::asio_timer_source(io_);
  std::atomic<std::uint64_t> generation_{0};
  std::shared_ptr<core::StoreClientRegistry> registry_;
};

TEST(InboxNodeProgram, ServesTheStoreProtocolToTheStoreClient) {
  testing::InboxNodeProgram node({"--listen", "/ip4/127.0.0.1/tcp/0", "--http", "127.0.0.1:0"});
  // line_starting throws away the lines it passes over, so the calls must follow the order in
  // which the program prints: first the peer id, then the addresses.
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
  StoreAsker asker;
  const auto ask = [&](StoreOp op) { return asker.ask(std::move(op), core::StoreNode{*peer, {*address}}); };

  const auto owner = p2p::Keypair::generate_ed25519();
  const std::string inbox = core::sha256_base64_of_key(owner.public_key().ed25519_bytes());
  DeliveryPut put{inbox, Bytes{1, 2, 3}, {}};
  put.auth.pk = owner.public_key().ed25519_bytes();
  put.auth.ts = static_cast<std::uint64_t>(std::time(nullptr));
  // The key and the time are filled in before the form is made, and the signature is copied in
  // last. It covers the method, path, time and body, so changing the inbox, the blob or ts after
  // this point would leave a signature that no longer matches.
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
  // A node that declines to archive still answers: the call succeeds, and the refusal is in the
  // reply's outcome and text.
  const auto pushed = ask(Push{Bytes{9}});
  ASSERT_TRUE(pushed) << pushed.error().text();
  EXPECT_EQ(*pushed, StoreReply(Pushed{PushOutcome::NotArchived, "este nodo no archiva"}));
}

TEST(InboxNodeProgram, PeersThroughARelayCountAsTheRelay) {
  // A relay on a thread of its own, the node listening through it, and fresh identities that
  // each post into one inbox through the relay as fast as the node takes them.
  examples::LoopbackDialing loopback;
  asio::io_context relay_io;
  examples::SwarmNode relay;
  core::NodeFlags relaying = core::desktop_node_flags();
  relaying.relay_server = true;
  ASSERT_TRUE(relay.start(relay_io, app::default_network_key(), relaying));
  const auto relay_address = examples::listen_on_loopback(relay_io, relay);
  ASSERT_TRUE(relay_address) << relay_address.error().message;
  // Done while this thread still has the relay to itself. Once relay_thread starts, it alone
  // drives relay_io and the swarm.
  relay.swarm->add_external_address(*relay_address);
  std::atomic<bool> done{false};
  std::thread relay_thread([&] {
    const auto stopped = [&] { return done.load(); };
    examples::drive_until(relay_io, {&relay}, stopped, std::chrono::minutes(3));
  });
  // A failed ASSERT returns from the test early, and destroying a thread that is still joinable
  // ends the process. This guard joins on every return. It is declared after done and the thread,
  // so it runs before they go, and before node and asker, so the relay still serves while those
  // two shut down.
  struct Stop {
    std::atomic<bool>& done;
    std::thread& thread;
    ~Stop() {
      done = true;
      thread.join();
    }
  } stop{done, relay_thread};

  const auto circuit = relay_address->with(p2p::proto::P2p{*relay.id}).with(p2p::proto::P2pCircuit{});
  testing::InboxNodeProgram node(
      {"--listen", "/ip4/127.0.0.1/tcp/0", "--listen", circuit.to_string(), "--http", "127.0.0.1:0"});
  const auto peer = p2p::PeerId::from_str(node.line_starting("peer id: ").substr(9));
  ASSERT_TRUE(peer) << "the program printed no peer id";
  // The node also listens directly, and that address does not match this prefix. Waiting for the
  // circuit's own line keeps the first post from going out before the node can be reached through
  // the relay.
  ASSERT_FALSE(node.line_starting("listening on " + circuit.to_string()).empty()) << "no reservation at the relay";
  const core::StoreNode through_relay{*peer, {circuit.with(p2p::proto::P2p{*peer})}};

  StoreAsker asker;
  const std::string inbox = core::sha256_base64_of_key(p2p::Keypair::generate_ed25519().public_key().ed25519_bytes());
  // Each identity posts more than the 20 one requester may send at once. Were identities counted
  // apart, 5 * 20 = 100 of the 125 posts could be taken straight away, far above the bound checked
  // at the end.
  constexpr int kIdentities = 5, kPosts = 25;
  int taken = 0, throttled = 0;
  const auto began = std::chrono::steady_clock::now();
  for (int identity = 0; identity < kIdentities; ++identity) {
    asker.change_identity();
    for (int i = 0; i < kPosts; ++i) {
      const auto posted = asker.ask(InboxPost{inbox, Bytes{1, 2, 3}}, through_relay);
      ASSERT_TRUE(posted) << posted.error().text();
      const auto* answer = std::get_if<Answer>(&*posted);
      ASSERT_NE(answer, nullptr);
      if (answer->status == 201) ++taken;
      if (answer->status == 429) ++throttled;
    }
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
  std::printf("%d fresh identities through one relay posted %d times in %lld s: %d taken, %d refused 429\n",
              kIdentities, kIdentities * kPosts, static_cast<long long>(seconds), taken, throttled);
  // One requester's posts: its 20 at once and one a second after.
  EXPECT_LE(taken, 20 + seconds + 1);
}

}  // namespace
}  // namespace corvetail
