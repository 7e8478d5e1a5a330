// The full TCP pipeline between two endpoints over loopback: TCP, private network, "/noise",
// Noise, "/yamux/1.0.0", yamux.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include <atomic>
#include <thread>

#include "../../core/log_capture.hpp"
#include "connection_harness.hpp"
#include "p2p/core/offloaded_stream.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::p2p {
namespace {

using namespace testing;

// The io_context is a fixture member, so it is made before the endpoints a test body declares and
// destroyed after them. Nothing runs it in the background: the tests drive both sides of a
// connection from one thread by polling.
struct TcpPipelineFixture : ::testing::Test {
  asio::io_context io;

  /// Round trips of the given payloads over one connection; asserts that all came back.
  void expect_echoes(StreamMuxerBox& client, StreamMuxerBox& server, std::vector<RoundTrip>& trips) {
    // One session steps the client's streams and the server's echoes together. Both have to move
    // in the same loop, because neither side makes progress while the other is left unpolled.
    EchoSession session{client, server, trips, {}, {}};
    ASSERT_TRUE(poll_until(io, [&](Context& cx) { return session.step(cx); }));
    // A session also finishes when its connection breaks, so a finished step alone proves nothing.
    // This check comes before the trips so that the cause is printed rather than a list of
    // incomplete payloads.
    ASSERT_FALSE(session.connection_error) << session.connection_error->to_string();
    for (auto& trip : trips) {
      ASSERT_TRUE(trip.echoed()) << (trip.error() ? trip.error()->to_string() : "payload differs");
    }
  }
};

// Both endpoints listen, and the loop runs the whole exchange twice with the roles swapped, so
// each one is tested as dialer and as listener on the same transport object.
TEST_F(TcpPipelineFixture, EachSideLearnsTheOthersPeerIdAndCarriesStreams) {
  PipelineEndpoint a(io, network_key(7)), b(io, network_key(7));
  Multiaddr address_a = listen(a), address_b = listen(b);
  for (auto [dialer, listener, address] : {std::tuple{&b, &a, address_a}, std::tuple{&a, &b, address_b}}) {
    auto attempt = connect(io, *dialer, *listener, address);
    ASSERT_TRUE(attempt.dialed && attempt.accepted);
    ASSERT_TRUE(attempt.dialed->has_value()) << attempt.dialed->error().to_string();
    ASSERT_TRUE(attempt.accepted->has_value()) << attempt.accepted->error().to_string();
    // Each side must report the identity of the other: the dialer gets the listener's id and the
    // listener the dialer's, although the dialed address names no peer.
    EXPECT_EQ(attempt.dialed->value().first, listener->peer_id());
    EXPECT_EQ(attempt.accepted->value().first, dialer->peer_id());

    std::vector<RoundTrip> trips;
    trips.emplace_back(pattern(100 * 1024, 3));
    expect_echoes(*attempt.dialed->value().second, *attempt.accepted->value().second, trips);
  }
}

// The nonce exchange of the private network layer succeeds even under different keys, as the pnet
// tests show. The refusal therefore has to come from the bytes read after it, which decrypt to
// noise, and both ends must see it as an error.
TEST_F(TcpPipelineFixture, APeerWithAnotherNetworkKeyIsRefusedAtOnce) {
  LogCapture log;
  PipelineEndpoint ours(io, network_key(1)), theirs(io, network_key(2));
  Multiaddr address = listen(ours);
  auto attempt = connect(io, theirs, ours, address);
  ASSERT_TRUE(attempt.dialed && attempt.accepted);  // well within the bound: no deadline needed
  EXPECT_FALSE(attempt.dialed->has_value());
  EXPECT_FALSE(attempt.accepted->has_value());
  EXPECT_EQ(attempt.dialed->error().kind(), IoErrorKind::Other);
  EXPECT_FALSE(log.lines_with("warning [libp2p_pnet] peer uses another network key").empty());
}

// The expected peer travels in the address as a trailing P2p part. The error text names the
// authenticated id as well, so the comparison happens after the remote has proved who it is, not
// before.
TEST_F(TcpPipelineFixture, ADialNamingAnotherPeerIsRefused) {
  PipelineEndpoint server(io, network_key(7)), client(io, network_key(7));
  Multiaddr address = listen(server);
  PeerId someone_else = PeerId::from_public_key(Keypair::generate_ed25519().public_key());

  auto wrong = connect(io, client, server, address.with(proto::P2p{someone_else}));
  // Only the dialer's outcome is checked, since only the dialer knows which peer was wanted.
  ASSERT_TRUE(wrong.dialed);
  ASSERT_FALSE(wrong.dialed->has_value());
  EXPECT_EQ(wrong.dialed->error().to_string(),
            "Wrong peer: dialed " + someone_else.to_base58() + ", authenticated " + server.peer_id().to_base58());

  // The same two endpoints are used again, which shows that a refused dial leaves both the
  // listener and the client transport usable.
  auto right = connect(io, client, server, address.with(proto::P2p{server.peer_id()}));
  ASSERT_TRUE(right.dialed && right.dialed->has_value());
  EXPECT_EQ(right.dialed->value().first, server.peer_id());
}

TEST_F(TcpPipelineFixture, ManyConcurrentStreamsOverOneConnection) {
  PipelineEndpoint server(io, network_key(9)), client(io, network_key(9));
  auto attempt = connect(io, client, server, listen(server));
  ASSERT_TRUE(attempt.dialed && attempt.dialed->has_value() && attempt.accepted && attempt.accepted->has_value());
  std::vector<RoundTrip> trips;
  // Length and content differ for each stream, so bytes that ended up in the wrong stream would
  // show as a difference. The lengths run from 32768 for i = 0 to 32768 + 199 * 101 = 52867 for i
  // = 199. The bound of 200 also keeps the counter within its eight bits.
  for (std::uint8_t i = 0; i < 200; ++i) trips.emplace_back(pattern(32 * 1024 + i * 101, i));
  expect_echoes(*attempt.dialed->value().second, *attempt.accepted->value().second, trips);
}

TEST_F(TcpPipelineFixture, ListenerEventsReachTheOutsideWithTheirIdsAndAddresses) {
  PipelineEndpoint server(io, network_key(4)), client(io, network_key(4));
  ListenerId id = ListenerId::next();
  Multiaddr address = listen(server, id);
  auto dialing = client.transport->dial(address, {});
  ASSERT_TRUE(dialing);
  // The dial is polled inside the server's loop because nothing else drives it; without that no
  // connection would ever reach the listener. The result of the dial does not matter here, only
  // the event it causes.
  auto incoming = poll_until(io, [&](Context& cx) {
    (void)(*dialing)->poll(cx);  // a dial connects from its first poll on
    return server.transport->poll(cx);
  });
  ASSERT_TRUE(incoming);
  auto* event = std::get_if<StackEvent::Incoming>(&incoming->value);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->listener_id, id);
  EXPECT_EQ(event->local_addr, address);
  // The client's port is picked by the kernel and cannot be predicted, so only the IP address is
  // compared.
  auto remote = tcp_multiaddr_to_socketaddr(event->send_back_addr);
  ASSERT_TRUE(remote);
  EXPECT_EQ(ip_to_string(remote->ip), "127.0.0.1");

  // Removing a listener takes effect in two steps: the call returns true at once, and the
  // ListenerClosed event comes out of a later poll with the same id.
  ASSERT_TRUE(server.transport->remove_listener(id));
  auto closed = poll_until(io, [&](Context& cx) { return server.transport->poll(cx); });
  ASSERT_TRUE(closed);
  auto* closing = std::get_if<StackEvent::ListenerClosed>(&closed->value);
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->listener_id, id);
  EXPECT_TRUE(closing->reason.has_value());
  CountingWaker waker;
  Context cx = waker.context();
  // The close is reported once. After it the transport has nothing more to say, and a second
  // removal of the same id returns false because the id is no longer known.
  EXPECT_TRUE(server.transport->poll(cx).is_pending());
  EXPECT_FALSE(server.transport->remove_listener(id));
}

/// Sends `bytes` to `port` on 127.0.0.1 from a plain socket, then closes it.
void send_and_vanish(std::uint16_t port, const Bytes& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This succeeds although nobody has polled the server yet: the kernel completes TCP connections
  // for a listening socket and queues them. That lets a blocking client run on the same thread as
  // the server.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)), 0);
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
  // would end the whole test process.
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST_F(TcpPipelineFixture, AnIncomingPeerThatVanishesMidHandshakeFailsItsUpgrade) {
  PipelineEndpoint server(io, network_key(5));
  Multiaddr address = listen(server);
  // A nonce, then part of a frame.
  for (std::size_t sent : {std::size_t{10}, std::size_t{24}, std::size_t{30}}) {
    // The nonce is 24 bytes long. With 10 bytes the peer leaves inside the nonce, with 24 right
    // after it, and with 30 it leaves 6 bytes of what follows the nonce.
    send_and_vanish(tcp_multiaddr_to_socketaddr(address)->port, pattern(sent, 1));
    // The transport still reports a normal Incoming event, since the TCP connection itself was
    // established. The failure belongs to the upgrade inside the event, so one broken peer does
    // not disturb the listener and the next round can use it again.
    auto incoming = poll_until(io, [&](Context& cx) { return server.transport->poll(cx); });
    ASSERT_TRUE(incoming);
    auto* event = std::get_if<StackEvent::Incoming>(&incoming->value);
    ASSERT_TRUE(event);
    auto outcome = poll_until(io, [&](Context& cx) { return event->upgrade->poll(cx); });
    // Two levels are checked: the outer value says that the upgrade finished within the bound
    // instead of hanging, the inner one that it finished with an error.
    ASSERT_TRUE(outcome) << sent;
    EXPECT_FALSE(outcome->has_value()) << sent;
  }
}

/// Forwards one connection both ways and cuts both sides once `limit` bytes went from the
/// client to the server.
class CuttingProxy {
 public:
  // The socket is bound to port 0, so the kernel chooses a free port, which is then read back for
  // address(). The thread starts last, because run() uses listener_, and the socket is already
  // listening by then, so a dial cannot arrive too early.
  CuttingProxy(std::uint16_t target_port, std::size_t limit) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    socklen_t length = sizeof(local);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this, target_port, limit] { run(target_port, limit); });
  }
  ~CuttingProxy() {
    // The join has to come before the close, since run() may still be waiting on listener_. It
    // returns in the end even if nobody ever dials, because the waits in run() have time limits.
    thread_.join();
    ::close(listener_);
  }
  Multiaddr address() const { return *Multiaddr::parse("/ip4/127.0.0.1/tcp/" + std::to_string(port_)); }

 private:
  void run(std::uint16_t target_port, std::size_t limit) {
    // The wait for a client is limited to ten seconds, so that a test which fails before dialing
    // does not block for ever in the destructor.
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) != 1) return;
    int client = ::accept(listener_, nullptr, nullptr);
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(target_port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0) {
      std::size_t forwarded = 0;
      char buffer[4096];
      auto deadline = std::chrono::steady_clock::now() + kIoBound;
      // The poll below wakes at least every 100 ms, which lets this condition notice the deadline
      // even when neither side sends anything.
      while (forwarded < limit && std::chrono::steady_clock::now() < deadline) {
        pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(both, 2, 100) <= 0) continue;
        // A hang-up or an error also sets revents. The recv then returns zero or less and leaves
        // the loop, so a side that closes early ends the forwarding for both.
        if (both[0].revents) {
          // Reading no more than the remainder makes the cut fall on an exact byte. With a limit
          // of 65543, sixteen full buffers of 4096 bytes make 65536, and the next read takes at
          // most 7.
          ssize_t got = ::recv(client, buffer, std::min(sizeof(buffer), limit - forwarded), 0);
          if (got <= 0 || ::send(server, buffer, got, MSG_NOSIGNAL) != got) break;
          forwarded += static_cast<std::size_t>(got);
        }
        // Bytes from the server are passed on without being counted: the limit concerns the
        // client's direction alone.
        if (both[1].revents) {
          ssize_t got = ::recv(server, buffer, sizeof(buffer), 0);
          if (got <= 0 || ::send(client, buffer, got, MSG_NOSIGNAL) != got) break;
        }
      }
    }
    ::close(server);
    ::close(client);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(TcpPipelineFixture, APeerThatVanishesMidFrameEndsTheConnectionWithAnError) {
  PipelineEndpoint server(io, network_key(6)), client(io, network_key(6));
  Multiaddr address = listen(server);
  // The limit covers everything the client sends, the handshakes included. 65543 bytes are enough
  // to set up the connection and then end it early in the 1 MiB payload sent below.
  CuttingProxy proxy(tcp_multiaddr_to_socketaddr(address)->port, 64 * 1024 + 7);
  auto attempt = connect(io, client, server, proxy.address());
  ASSERT_TRUE(attempt.dialed && attempt.dialed->has_value() && attempt.accepted && attempt.accepted->has_value());

  std::vector<RoundTrip> trips;
  trips.emplace_back(pattern(1024 * 1024, 8));
  EchoSession session{*attempt.dialed->value().second, *attempt.accepted->value().second, trips, {}, {}};
  // The session has to finish by itself. A connection that did not notice the cut would run into
  // the time bound here.
  ASSERT_TRUE(poll_until(io, [&](Context& cx) { return session.step(cx); }));
  // The break may surface on the connection or on the stream first, depending on which is polled
  // first, so either one counts.
  EXPECT_TRUE(session.connection_error || trips[0].error());
  EXPECT_FALSE(trips[0].echoed());
}

// Accepts one connection on `server` and echoes its streams until the connection ends.
void serve_echoes(asio::io_context& io, PipelineEndpoint& server) {
  // Holds the stages of one connection: first the upgrade, then the muxer it yields, then the
  // streams. Which members are set tells the task where to resume on its next poll.
  struct ServerState {
    Pending upgrade;
    std::unique_ptr<StreamMuxerBox> muxer;
    std::vector<std::unique_ptr<EchoStream>> echoes;
  };
  // The call returns at once and the work happens while `io` runs, so `server` must outlive the
  // task. The state sits behind a shared_ptr, which keeps the lambda copyable although the members
  // can only be moved, and lets its const call operator change them.
  spawn_fn(io, [&server, state = std::make_shared<ServerState>()](Context& cx) -> Poll<void> {
    if (!state->upgrade && !state->muxer) {
      auto event = server.transport->poll(cx);
      if (event.is_pending()) return pending;
      if (auto* incoming = std::get_if<StackEvent::Incoming>(&event->value)) state->upgrade = std::move(incoming->upgrade);
      if (!state->upgrade) return pending;
    }
    if (!state->muxer) {
      auto done = state->upgrade->poll(cx);
      if (done.is_pending()) return pending;
      // A failed upgrade ends the task quietly; the client's side of the test then reports the
      // missing echo.
      if (!done->has_value()) return ready;
      state->muxer = std::move(done->value().second);
    }
    // New streams are taken until the muxer has none left. Stopping earlier could leave a stream
    // waiting with no wake-up due for it, since only a pending poll registers the waker.
    for (;;) {
      auto inbound = state->muxer->poll_inbound(cx);
      if (inbound.is_pending()) break;
      if (!inbound->has_value()) return ready;
      state->echoes.push_back(std::make_unique<EchoStream>(std::move(inbound->value())));
    }
    // Streams accepted just above are stepped in the same pass. Polling the muxer comes
    // afterwards, so that it can move what the echoes have just written.
    for (auto& echo : state->echoes) echo->step(cx);
    auto polled = state->muxer->poll(cx);
    if (polled.is_ready()) return ready;
    return pending;
  });
}

// Dials `address`, sends 256 KiB over one stream and calls `done` with whether it came back.
void echo_once(asio::io_context& io, PipelineEndpoint& client, const Multiaddr& address, std::function<void(bool)> done) {
  // The dial, the muxer and the trip live as long as the task that holds the shared state; the
  // caller of echo_once keeps nothing.
  struct ClientState {
    Pending dial;
    std::unique_ptr<StreamMuxerBox> muxer;
    RoundTrip trip{pattern(256 * 1024, 11)};
  };
  auto state = std::make_shared<ClientState>();
  state->dial = std::move(*client.transport->dial(address, {}));
  spawn_fn(io, [state, done = std::move(done)](Context& cx) -> Poll<void> {
    if (!state->muxer) {
      auto dialed = state->dial->poll(cx);
      if (dialed.is_pending()) return pending;
      if (!dialed->has_value()) {
        // Both endings of the task call `done` exactly once, so a caller may stop its io_context
        // or count completions there. If the io_context stops first, `done` is never called.
        done(false);
        return ready;
      }
      state->muxer = std::move(dialed->value().second);
    }
    // The trip queues or reads data, and the muxer poll after it drives the connection. That poll
    // is needed even when the trip is waiting, or the bytes would never leave.
    bool finished = state->trip.step(cx, *state->muxer);
    (void)state->muxer->poll(cx);
    if (!finished) return pending;
    // A finished trip may still have failed, so the callback gets echoed() rather than true.
    done(state->trip.echoed());
    return ready;
  });
}

TEST(TcpPipelineThreads, TwoEndpointsOnTheirOwnIoContextsExchangeBytes) {
  asio::io_context server_io, client_io;
  PipelineEndpoint server(server_io, network_key(3)), client(client_io, network_key(3));
  Multiaddr address = listen(server);
  serve_echoes(server_io, server);
  std::atomic<bool> echoed{false};
  // The callback runs on the client's thread and stops both contexts, which asio allows from any
  // thread. The flag is set before the stops, and the test reads it after joining both threads.
  echo_once(client_io, client, address.with(proto::P2p{server.peer_id()}), [&](bool ok) {
    echoed = ok;
    server_io.stop();
    client_io.stop();
  });

  // Both tasks were spawned before the threads start, because run_for returns at once on a context
  // with no work. Its time limit turns a hang into a failed expectation.
  std::thread server_thread([&] { server_io.run_for(kIoBound); });
  std::thread client_thread([&] { client_io.run_for(kIoBound); });
  server_thread.join();
  client_thread.join();
  EXPECT_TRUE(echoed);
}

// Every connection `server` accepts gets a task of its own, which echoes its streams.
void serve_echoes_to_everyone(asio::io_context& io, PipelineEndpoint& server) {
  struct Connection {
    Pending upgrade;
    std::unique_ptr<StreamMuxerBox> muxer;
    std::vector<std::unique_ptr<EchoStream>> echoes;
  };
  // This task only accepts and never finishes by itself. It hands each upgrade to a new task, so a
  // slow handshake on one connection does not delay the others.
  spawn_fn(io, [&io, &server](Context& cx) -> Poll<void> {
    for (;;) {
      auto event = server.transport->poll(cx);
      if (event.is_pending()) return pending;
      auto* incoming = std::get_if<StackEvent::Incoming>(&event->value);
      // Other events are skipped, and the loop polls again until the transport is pending, which
      // is what registers the waker for the next event.
      if (incoming == nullptr) continue;
      auto connection = std::make_shared<Connection>();
      connection->upgrade = std::move(incoming->upgrade);
      spawn_fn(io, [connection](Context& cx) -> Poll<void> {
        if (!connection->muxer) {
          auto done = connection->upgrade->poll(cx);
          if (done.is_pending()) return pending;
          if (!done->has_value()) return ready;
          connection->muxer = std::move(done->value().second);
        }
        for (;;) {
          auto inbound = connection->muxer->poll_inbound(cx);
          if (inbound.is_pending()) break;
          if (!inbound->has_value()) return ready;
          connection->echoes.push_back(std::make_unique<EchoStream>(std::move(inbound->value())));
        }
        for (auto& echo : connection->echoes) echo->step(cx);
        if (connection->muxer->poll(cx).is_ready()) return ready;
        return pending;
      });
    }
  });
}

std::size_t threads_of_this_process() {
  // Linux lists one directory entry per thread here, and the second argument is the end iterator.
  // The count includes threads left by earlier tests, which is why callers compare it with a value
  // taken beforehand.
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// A connection is a task of the runtime, not threads of its own: 64 of them, each echoing
// 256 KiB (enough for its ciphers to run on the shared pool), all come back on a runtime of
// two threads, and the process never holds more threads than those two and the pool's cap.
TEST(TcpPipelineThreads, SixtyFourConnectionsOnARuntimeOfTwoThreadsAllMoveTheirBytes) {
  constexpr int kConnections = 64;
  const std::size_t threads_before = threads_of_this_process();
  asio::io_context io;
  PipelineEndpoint server(io, network_key(9)), client(io, network_key(9));
  const Multiaddr address = listen(server).with(proto::P2p{server.peer_id()});
  serve_echoes_to_everyone(io, server);
  std::atomic<int> echoed{0}, failed{0};
  std::atomic<std::size_t> most_threads{0};
  for (int i = 0; i < kConnections; ++i) {
    // The callback may run on either of the two runtime threads, at the same time as another one,
    // so the counters it changes are atomic.
    echo_once(io, client, address, [&](bool ok) {
      // Sampled as the first echoes come back, while every connection is still open.
      std::size_t now = threads_of_this_process();
      // Keeps the maximum without a lock. A failed exchange reloads `seen`: with now = 7 and a
      // stored 5, another thread may store 9 first, after which 7 > 9 is false and the loop ends
      // without lowering it.
      for (std::size_t seen = most_threads; now > seen && !most_threads.compare_exchange_weak(seen, now);) {
      }
      // Failures count towards the total as well; otherwise a single failed connection would keep
      // the runtime going until its 60 seconds were over.
      ++(ok ? echoed : failed);
      if (echoed + failed == kConnections) io.stop();
    });
  }
  std::thread first([&] { io.run_for(std::chrono::seconds(60)); });
  std::thread second([&] { io.run_for(std::chrono::seconds(60)); });
  first.join();
  second.join();
  EXPECT_EQ(echoed.load(), kConnections) << failed.load() << " failed";
  EXPECT_LE(most_threads.load(), threads_before + 2 + offload_pool().max_threads())
      << "threads grew with the connections";
}

// A connection whose peer stops reading holds no thread of the shared pool. With a pool of one
// thread, a client floods one connection towards a server that never polls it again, over more
// streams than the sockets and the rings between the layers can hold; meanwhile a second
// connection on the same pool echoes megabytes both ways, which needs that one thread.
TEST(TcpPipelineThreads, AConnectionWhosePeerStopsReadingCannotBlockTheOthersOnThePool) {
  asio::io_context io;
  // The pool is declared before the endpoints that use it, so it is destroyed after them.
  ElasticPool pool("test-stall", 1);
  PipelineEndpoint server(io, network_key(8), pool), client(io, network_key(8), pool);
  const Multiaddr address = listen(server);
  // Both connections are complete before the flood begins, so the stall cannot hold up a
  // handshake. From here on the accepted end of `stalled` is kept alive but never polled, which
  // makes it the silent peer.
  auto stalled = connect(io, client, server, address);
  auto moving = connect(io, client, server, address);
  for (auto* attempt : {&stalled, &moving}) {
    ASSERT_TRUE(attempt->dialed && attempt->dialed->has_value() && attempt->accepted && attempt->accepted->has_value());
  }
  // 200 streams, each as much as its first yamux window lets through: 50 MiB, far more than
  // the rings and the sockets between the two hold.
  std::vector<RoundTrip> flood;
  for (int i = 0; i < 200; ++i) flood.emplace_back(pattern(yamux::kDefaultWindow, static_cast<std::uint8_t>(i)));
  std::vector<RoundTrip> trips;
  trips.emplace_back(pattern(32 * 1024 * 1024, 1));
  StreamMuxerBox& flooding = *stalled.dialed->value().second;
  EchoSession session{*moving.dialed->value().second, *moving.accepted->value().second, trips, {}, {}};
  // The result is stored rather than asserted on the spot, because a failed assertion would leave
  // the test before the silent peer is released below.
  const auto echoed = poll_until(io, [&](Context& cx) {
    // The flood is stepped in each pass of the session, so the pressure on the pool's only thread
    // lasts as long as the moving connection is working.
    for (auto& trip : flood) trip.step(cx, flooding);
    (void)flooding.poll(cx);
    return session.step(cx);
  });
  std::size_t flooded = 0, offered = 0;
  for (const auto& trip : flood) flooded += trip.sent(), offered += trip.size();
  // A pass that waited for the silent peer would wait for ever: its going ends the wait.
  stalled.accepted.reset();
  ASSERT_TRUE(echoed) << "the moving connection stopped with the silent one stalled";
  ASSERT_FALSE(session.connection_error) << session.connection_error->to_string();
  EXPECT_TRUE(trips.front().echoed());
  // Past the two rings of each end, the rest of the flood sat in the sockets.
  EXPECT_GT(flooded, 4 * kOffloadBuffer) << "the flood never reached the sockets";
  // Together the two bounds show that the test created the situation it is about: enough was sent
  // to fill the rings, yet part of the flood was never accepted.
  EXPECT_LT(flooded, offered) << "the silent peer took the whole flood: nothing was stalled";
}

// Reads one line from `fd`, waiting at most the I/O bound.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  pollfd ready{fd, POLLIN, 0};
  // Reads one byte at a time, so nothing after the newline is taken from the pipe. A timeout, an
  // error or a closed pipe also ends the loop, and the line then holds whatever had arrived.
  while (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kIoBound).count())) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') {
    line.push_back(c);
  }
  return line;
}

TEST(TcpPipelineProcesses, TwoProcessesHoldAnAuthenticatedEncryptedMultiplexedConnection) {
  int address_pipe[2];
  ASSERT_EQ(::pipe(address_pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must never return into the test runner, or it would go on to run the remaining tests
  // a second time. That is why its branch ends in _exit, which also skips the exit handlers
  // inherited from the parent.
  if (child == 0) {
    // The listening process: everything it uses is made after the fork.
    ::close(address_pipe[0]);
    asio::io_context io;
    PipelineEndpoint server(io, network_key(5));
    // The newline marks the end of the address for read_line in the parent. The peer id is
    // included, so the parent's dial also checks the child's identity.
    const std::string address = listen(server).with(proto::P2p{server.peer_id()}).to_string() + "\n";
    if (::write(address_pipe[1], address.data(), address.size()) != static_cast<ssize_t>(address.size())) ::_exit(1);
    serve_echoes(io, server);
    io.run_for(kIoBound);
    ::_exit(0);
  }
  ::close(address_pipe[1]);
  // The parent has closed its own copy of the write end first. Only then does a child that dies
  // early show up as end of file instead of a wait for the full time.
  auto address = Multiaddr::parse(read_line(address_pipe[0]));
  ::close(address_pipe[0]);

  bool echoed = false;
  // A missing address is not asserted here, since leaving the test at this point would skip the
  // kill and waitpid and leave the child behind.
  if (address) {
    asio::io_context io;
    PipelineEndpoint client(io, network_key(5));
    echo_once(io, client, *address, [&](bool ok) {
      echoed = ok;
      io.stop();
    });
    io.run_for(kIoBound);
  }
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(address) << "the listening process sent no address";
  EXPECT_TRUE(echoed);
}

}  // namespace
}  // namespace corvetail::p2p
