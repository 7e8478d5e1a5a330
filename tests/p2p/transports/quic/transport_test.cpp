// QUIC over loopback UDP: handshakes both ways, the certificate deciding who is refused, many
// streams at once, the idle time-out, a peer that vanishes, and a lossy, reordering path.
// Time is the hand-driven clock: each pass of the loop runs what the sockets delivered and moves
// the clock by one millisecond, so the QUIC library's timers fire without real waiting.
#include "p2p/transports/quic/transport.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <functional>
#include <set>
#include <unordered_set>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/transports/quic/address_validation.hpp"
#include "p2p/transports/quic/endpoint.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"
#include "udp_relay.hpp"

namespace corvetail::p2p::quic {
namespace {

using Event = QuicTransport::Event;
using Out = tl::expected<QuicOutput, QuicError>;
constexpr auto kTick = std::chrono::milliseconds(1);
constexpr int kPasses = 60'000;  // one simulated minute

std::uint16_t udp_port(const Multiaddr& address) { return std::get<proto::Udp>(*std::next(address.begin())).port; }
Multiaddr loopback(std::uint16_t port) { return addr("/ip4/127.0.0.1/udp/" + std::to_string(port) + "/quic-v1"); }

struct QuicNode {
  Keypair key = Keypair::generate_ed25519();
  PeerId peer = PeerId::from_public_key(key.public_key());
  std::unique_ptr<QuicTransport> transport;
  Multiaddr address;
};

struct QuicFixture : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  CountingWaker waker;
  Context cx = waker.context();
  std::optional<testing::UdpRelay> relay;

  void make(QuicNode& node, std::function<void(Config&)> tweak = {}) {
    auto config = Config::create(node.key);
    ASSERT_TRUE(config);
    if (tweak) tweak(*config);
    node.transport = std::make_unique<QuicTransport>(io, *config, timers);
  }
  void listen(QuicNode& node, std::uint16_t port = 0) {
    ASSERT_TRUE(node.transport->listen_on(ListenerId::next(), loopback(port)));
    auto event = node.transport->poll(cx);
    ASSERT_TRUE(event.is_ready());
    auto* fresh = std::get_if<Event::NewAddress>(&event->value);
    ASSERT_TRUE(fresh);
    node.address = fresh->listen_addr;
  }

  // Runs the sockets and the clock until `done()` holds; false when a simulated minute passed.
  bool drive(const std::function<bool()>& done, int passes = kPasses) {
    for (int i = 0; i < passes; ++i) {
      if (done()) return true;
      io.restart();
      io.poll();
      if (relay) relay->pump();
      if (done()) return true;
      timers->advance(kTick);
    }
    return done();
  }

  // Polls a future until it finishes, within `drive`.
  template <class T>
  void finish(BoxFuture<T>& future, std::optional<T>& slot) {
    if (!slot) {
      auto polled = future->poll(cx);
      if (polled.is_ready()) slot = polled.take();
    }
  }

  // Dials `to` from `from` (at `address`) while `to` accepts; both outcomes.
  std::pair<Out, Out> connect(QuicNode& from, QuicNode& to, const Multiaddr& address) {
    auto dialing = from.transport->dial(address, DialOpts{});
    EXPECT_TRUE(dialing);
    std::optional<Out> dialed, accepted;
    std::optional<QuicTransport::ConnectionFuture> upgrade;
    bool ok = drive([&] {
      finish(*dialing, dialed);
      if (!upgrade) {
        auto event = to.transport->poll(cx);
        if (event.is_ready()) {
          if (auto* incoming = std::get_if<Event::Incoming>(&event->value)) upgrade = std::move(incoming->upgrade);
        }
      }
      if (upgrade) finish(*upgrade, accepted);
      return dialed && accepted;
    });
    EXPECT_TRUE(ok) << "handshake did not finish";
    if (!ok) return {tl::unexpected(QuicError::reach("unfinished")), tl::unexpected(QuicError::reach("unfinished"))};
    return {std::move(*dialed), std::move(*accepted)};
  }

  // Both nodes made (with `tweak`), `to` listening and `from` connected to it.
  std::pair<Out, Out> connected_pair(QuicNode& from, QuicNode& to, const std::function<void(Config&)>& tweak = {}) {
    make(from, tweak);
    make(to, tweak);
    listen(to);
    return connect(from, to, to.address);
  }

  // Reads a stream to its end.
  std::optional<std::string> read_all(AsyncStream& stream) {
    std::string out;
    bool ended = false, failed = false;
    std::uint8_t buffer[4096];
    drive([&] {
      for (;;) {
        auto got = stream.poll_read(cx, buffer);
        if (got.is_pending()) return false;
        if (!got->has_value()) return failed = true;
        if (**got == 0) return ended = true;
        out.append(reinterpret_cast<char*>(buffer), **got);
      }
    });
    if (!ended) return std::nullopt;
    return out;
  }

  // Writes everything, then closes the sending side.
  bool write_all(AsyncStream& stream, std::string_view text) {
    std::size_t done = 0;
    return drive([&] {
      while (done < text.size()) {
        auto wrote = stream.poll_write(cx, as_bytes(text.substr(done)));
        if (wrote.is_pending()) return false;
        if (!wrote->has_value()) return true;
        done += **wrote;
      }
      auto closed = stream.poll_close(cx);
      return closed.is_ready();
    }) && done == text.size();
  }

  // Sends `payload` on a new stream of `from` and reads it whole on the stream `to` accepts.
  bool transfer(StreamMuxer<QuicError>& from, StreamMuxer<QuicError>& to, const std::string& payload) {
    StreamBox out = open(from);
    if (!out) return false;
    StreamBox in;
    std::string received;
    std::size_t written = 0;
    bool closed = false, ended = false, failed = false;
    std::uint8_t buffer[8192];
    drive([&] {
      while (written < payload.size()) {
        auto wrote = out->poll_write(cx, as_bytes(std::string_view(payload).substr(written)));
        if (wrote.is_pending()) break;
        if (!wrote->has_value()) return failed = true;
        written += **wrote;
      }
      if (written == payload.size() && !closed) closed = out->poll_close(cx).is_ready();
      if (!in) {
        auto polled = to.poll_inbound(cx);
        if (polled.is_ready() && polled->has_value()) in = std::move(polled->value());
      }
      while (in && !ended) {
        auto got = in->poll_read(cx, buffer);
        if (got.is_pending()) break;
        if (!got->has_value()) return failed = true;
        if (**got == 0) ended = true;
        received.append(reinterpret_cast<char*>(buffer), **got);
      }
      return ended;
    });
    EXPECT_FALSE(failed);
    EXPECT_EQ(received.size(), payload.size()) << "written " << written;
    return ended && !failed && received == payload;
  }

  StreamBox open(StreamMuxer<QuicError>& muxer) {
    std::optional<tl::expected<StreamBox, QuicError>> opened;
    drive([&] {
      auto polled = muxer.poll_outbound(cx);
      if (polled.is_ready()) opened = polled.take();
      return opened.has_value();
    });
    return opened && opened->has_value() ? std::move(opened->value()) : nullptr;
  }
  // The next inbound stream of `muxer`, or the error that ended it; none within `passes`.
  std::optional<tl::expected<StreamBox, QuicError>> next_inbound(StreamMuxer<QuicError>& muxer, int passes = kPasses) {
    std::optional<tl::expected<StreamBox, QuicError>> got;
    drive([&] {
      auto polled = muxer.poll_inbound(cx);
      if (polled.is_ready()) got = polled.take();
      return got.has_value();
    }, passes);
    return got;
  }
  StreamBox accept(StreamMuxer<QuicError>& muxer) {
    auto got = next_inbound(muxer);
    return got && got->has_value() ? std::move(got->value()) : nullptr;
  }
};

TEST_F(QuicFixture, HandshakesBothWaysNameEachOtherAndCarryBytes) {
  QuicNode a, b;
  make(a);
  make(b);
  listen(a);
  listen(b);
  for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    auto [dialed, accepted] = connect(*from, *to, to->address.with(proto::P2p{to->peer}));
    ASSERT_TRUE(dialed.has_value()) << dialed.error().to_string();
    ASSERT_TRUE(accepted.has_value()) << accepted.error().to_string();
    EXPECT_EQ(dialed->first, to->peer);
    EXPECT_EQ(accepted->first, from->peer);
    StreamBox out = open(*dialed->second);
    ASSERT_TRUE(out);
    ASSERT_TRUE(write_all(*out, "ping"));
    StreamBox in = accept(*accepted->second);
    ASSERT_TRUE(in);
    EXPECT_EQ(read_all(*in), "ping");
    ASSERT_TRUE(write_all(*in, "pong"));
    EXPECT_EQ(read_all(*out), "pong");
  }
}

// A node that prefers AES-128-GCM and one that prefers ChaCha20-Poly1305 still meet both ways:
// each offers all three suites, so the preference never decides whether a handshake works.
TEST_F(QuicFixture, PeersPreferringDifferentSuitesStillMeet) {
  auto prefer = [](CipherPreference preference) {
    return [preference](Config& config) {
      config.client_tls_config = *CryptoConfig::create(config.keypair, CryptoConfig::Side::Client, preference);
      config.server_tls_config = *CryptoConfig::create(config.keypair, CryptoConfig::Side::Server, preference);
    };
  };
  QuicNode aes, chacha;
  make(aes, prefer(CipherPreference::Aes128GcmFirst));
  make(chacha, prefer(CipherPreference::ChaCha20First));
  listen(aes);
  listen(chacha);
  for (auto [from, to] : {std::pair{&aes, &chacha}, std::pair{&chacha, &aes}}) {
    auto [dialed, accepted] = connect(*from, *to, to->address);
    ASSERT_TRUE(dialed.has_value()) << dialed.error().to_string();
    ASSERT_TRUE(accepted.has_value()) << accepted.error().to_string();
    StreamBox out = open(*dialed->second);
    ASSERT_TRUE(out);
    ASSERT_TRUE(write_all(*out, "ping"));
    StreamBox in = accept(*accepted->second);
    ASSERT_TRUE(in);
    EXPECT_EQ(read_all(*in), "ping");
  }
}

// A protocol that answers, closes and drops its stream at once (as a request handler does)
// still delivers every byte: dropping a stream stops only its reading.
TEST_F(QuicFixture, AStreamDroppedAfterItsCloseStillDeliversItsData) {
  QuicNode a, b;
  auto [dialed, accepted] = connected_pair(b, a);
  ASSERT_TRUE(dialed && accepted);
  StreamBox request = open(*dialed->second);
  ASSERT_TRUE(request);
  ASSERT_TRUE(drive([&] { return request->poll_write(cx, as_bytes("ask")).is_ready(); }));
  StreamBox answer = accept(*accepted->second);
  ASSERT_TRUE(answer);
  const std::string reply(5000, 'r');
  ASSERT_TRUE(write_all(*answer, reply));
  answer.reset();
  EXPECT_EQ(read_all(*request), reply);
}

TEST_F(QuicFixture, ADialNamingAnotherPeerIsRefusedByTheCertificate) {
  QuicNode a, b;
  make(a);
  make(b);
  listen(a);
  auto [dialed, accepted] = connect(b, a, a.address.with(proto::P2p{PeerId::random()}));
  ASSERT_FALSE(dialed.has_value());
  EXPECT_EQ(dialed.error().kind, QuicError::Kind::Connection);
  EXPECT_EQ(dialed.error().to_string(), "invalid certificate: application verification failure");
  EXPECT_FALSE(accepted.has_value());
}

TEST_F(QuicFixture, AHundredStreamsAtOnce) {
  QuicNode a, b;
  auto [dialed, accepted] = connected_pair(b, a);
  ASSERT_TRUE(dialed && accepted);
  std::vector<StreamBox> outgoing;
  for (int i = 0; i < 100; ++i) {
    outgoing.push_back(open(*dialed->second));
    ASSERT_TRUE(outgoing.back());
  }
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(write_all(*outgoing[i], "stream " + std::to_string(i)));
  std::set<std::string> received;
  for (int i = 0; i < 100; ++i) {
    StreamBox in = accept(*accepted->second);
    ASSERT_TRUE(in) << "stream " << i;
    auto text = read_all(*in);
    ASSERT_TRUE(text);
    received.insert(*text);
  }
  EXPECT_EQ(received.size(), 100u);
  EXPECT_TRUE(received.count("stream 0") && received.count("stream 99"));
}

// The peer's stream credit is renewed as its streams end: far more exchanges than the credit
// allows at once run one after another, from either side, and the last still gets its answer.
TEST_F(QuicFixture, StreamsThatEndedGiveTheirCreditBack) {
  QuicNode a, b;
  auto [dialed, accepted] = connected_pair(b, a);
  ASSERT_TRUE(dialed && accepted);
  const int exchanges = 3 * 256;  // three times the credit each side grants
  for (auto [asker, answerer] : {std::pair{dialed->second.get(), accepted->second.get()},
                                 std::pair{accepted->second.get(), dialed->second.get()}}) {
    for (int i = 0; i < exchanges; ++i) {
      StreamBox request = open(*asker);
      ASSERT_TRUE(request) << "no stream for exchange " << i;
      ASSERT_TRUE(write_all(*request, "ask " + std::to_string(i)));
      StreamBox answer = accept(*answerer);
      ASSERT_TRUE(answer) << "exchange " << i << " never arrived";
      ASSERT_EQ(read_all(*answer), "ask " + std::to_string(i));
      ASSERT_TRUE(write_all(*answer, "answer " + std::to_string(i)));
      answer.reset();
      ASSERT_EQ(read_all(*request), "answer " + std::to_string(i));
    }
  }
}

// An answer that arrived whole, ending its stream before the asker read it, still gives the
// connection's window back as it is read: many such answers, more than the window holds, and
// the next one still arrives.
TEST_F(QuicFixture, AnswersReadAfterTheirStreamEndedGiveTheWindowBack) {
  QuicNode a, b;
  auto [dialed, accepted] = connected_pair(b, a);
  ASSERT_TRUE(dialed && accepted);
  const std::string answer(2 << 20, 'x');
  for (int i = 0; i < 12; ++i) {  // 24 MiB through a 15 MB connection window
    StreamBox request = open(*dialed->second);
    ASSERT_TRUE(request);
    ASSERT_TRUE(write_all(*request, "ask"));
    StreamBox reply = accept(*accepted->second);
    ASSERT_TRUE(reply);
    ASSERT_EQ(read_all(*reply), "ask");
    ASSERT_TRUE(write_all(*reply, answer)) << "answer " << i << " was held back";
    reply.reset();
    drive([] { return false; }, 200);  // the whole answer lands and the stream ends unread
    auto got = read_all(*request);
    ASSERT_TRUE(got) << "answer " << i;
    ASSERT_EQ(got->size(), answer.size()) << "answer " << i;
  }
}

TEST_F(QuicFixture, AnIdleConnectionEndsAfterTheIdleTimeout) {
  QuicNode a, b;
  // No keep-alive on either side, so silence is real.
  auto quiet = [](Config& config) {
    config.keep_alive_interval = std::chrono::hours(24);
    config.max_idle_timeout = 2'000;
  };
  auto [dialed, accepted] = connected_pair(b, a, quiet);
  ASSERT_TRUE(dialed && accepted);
  const Instant start = timers->now();
  const auto ended = next_inbound(*accepted->second);
  ASSERT_TRUE(ended);
  ASSERT_FALSE(ended->has_value());
  EXPECT_EQ(ended->error().to_string(), "idle timeout");
  EXPECT_GE(timers->now() - start, std::chrono::seconds(2));
  EXPECT_LT(timers->now() - start, std::chrono::seconds(4));
}

// One event loop and no busy waiting: with nothing to send and the clock standing still, the
// endpoints' tasks are not polled at all.
TEST_F(QuicFixture, AnIdleConnectionCostsNoPolls) {
  QuicNode a, b;
  auto [dialed, accepted] = connected_pair(b, a);
  ASSERT_TRUE(dialed && accepted);
  drive([] { return false; }, 200);  // acknowledgements and handshake leftovers settle
  const auto before = task_polls(io);
  for (int i = 0; i < 200; ++i) {
    io.restart();
    io.poll();
  }
  EXPECT_EQ(task_polls(io), before);
  EXPECT_FALSE(before.empty());
}

TEST_F(QuicFixture, KeepAliveHoldsAnIdleConnectionOpen) {
  QuicNode a, b;
  auto alive = [](Config& config) {
    config.keep_alive_interval = std::chrono::milliseconds(500);
    config.max_idle_timeout = 2'000;
  };
  auto [dialed, accepted] = connected_pair(b, a, alive);
  ASSERT_TRUE(dialed && accepted);
  bool ended = false;
  drive([&] {
    ended = accepted->second->poll_inbound(cx).is_ready();
    return ended;
  }, 10'000);
  EXPECT_FALSE(ended) << "ten idle seconds with keep-alive ended the connection";
}

TEST_F(QuicFixture, APeerThatVanishesIsNoticedByTheIdleTimeout) {
  QuicNode a, b;
  make(a, [](Config& config) { config.max_idle_timeout = 3'000; });
  make(b);
  listen(a);
  relay.emplace(udp_port(a.address));
  auto [dialed, accepted] = connect(b, a, loopback(relay->port()));
  ASSERT_TRUE(dialed && accepted);
  StreamBox out = open(*dialed->second);
  ASSERT_TRUE(out && write_all(*out, "last words"));
  StreamBox in = accept(*accepted->second);
  ASSERT_TRUE(in);
  EXPECT_EQ(read_all(*in), "last words");
  relay->stopped = true;
  const Instant start = timers->now();
  const auto next = next_inbound(*accepted->second);
  ASSERT_TRUE(next);
  ASSERT_FALSE(next->has_value());
  EXPECT_EQ(next->error().to_string(), "idle timeout");
  EXPECT_GE(timers->now() - start, std::chrono::seconds(3));
  // The stream's writer learns it too.
  auto wrote = out->poll_write(cx, as_bytes("more"));
  ASSERT_TRUE(wrote.is_ready());
  EXPECT_TRUE(wrote->has_value() || wrote->error().kind() == IoErrorKind::ConnectionAborted);
}

TEST_F(QuicFixture, LossAndReorderingDoNotCorruptAStream) {
  QuicNode a, b;
  auto patient = [](Config& config) {
    config.handshake_timeout = std::chrono::seconds(30);
    config.max_idle_timeout = 30'000;
  };
  make(a, patient);
  make(b, patient);
  listen(a);
  relay.emplace(udp_port(a.address));
  relay->drop_every = 7;
  relay->swap_pairs = true;
  auto [dialed, accepted] = connect(b, a, loopback(relay->port()));
  ASSERT_TRUE(dialed.has_value()) << dialed.error().to_string();
  ASSERT_TRUE(accepted.has_value()) << accepted.error().to_string();
  std::string payload;
  for (int i = 0; payload.size() < 300'000; ++i) payload += std::to_string(i) + ",";
  EXPECT_TRUE(transfer(*dialed->second, *accepted->second, payload));
  EXPECT_GT(relay->dropped, 10);
}

// A node that restarted has forgotten its connections. Its stateless reset, proven by the
// token derived from its identity, ends the peer's side at once instead of after the idle
// time-out; a reset from another identity proves nothing and the connection lives on.
TEST_F(QuicFixture, ARestartedPeerEndsItsForgottenConnectionsAtOnce) {
  struct Case {
    const char* name;
    bool same_identity;
  };
  for (auto [name, same_identity] : {Case{"same identity", true}, Case{"another identity", false}}) {
    SCOPED_TRACE(name);
    QuicNode a, b;
    make(a);
    make(b);
    listen(a);
    const std::uint16_t port = udp_port(a.address);
    relay.emplace(port);
    auto [dialed, accepted] = connect(b, a, loopback(relay->port()));
    ASSERT_TRUE(dialed && accepted);
    // The crash: whatever a says on its way out never reaches b.
    relay->stopped = true;
    accepted->second.reset();
    a.transport.reset();
    drive([] { return false; }, 10);
    relay->stopped = false;
    QuicNode restarted;
    if (same_identity) restarted.key = a.key;
    make(restarted);
    listen(restarted, port);

    StreamBox out = open(*dialed->second);
    ASSERT_TRUE(out);
    ASSERT_TRUE(drive([&] { return out->poll_write(cx, as_bytes("are you there?")).is_ready(); }));
    const Instant start = timers->now();
    const auto ended = next_inbound(*dialed->second, 3'000);
    if (same_identity) {
      ASSERT_TRUE(ended && !ended->has_value());
      EXPECT_EQ(ended->error().to_string(), "stateless reset by peer");
      EXPECT_LT(timers->now() - start, std::chrono::milliseconds(500));
    } else {
      EXPECT_FALSE(ended) << ended->error().to_string();
    }
  }
}

// A close lost on its way is said again: the closing side answers what the peer still sends on
// the connection with its CONNECTION_CLOSE, so the peer ends it at once, not at its idle timeout.
// The client closes here: the peer addresses it by the id it chose as the client, which carries
// no reset token, so no stateless reset could end the peer's side.
TEST_F(QuicFixture, ACloseLostOnItsWayIsSaidAgainWhenThePeerSpeaks) {
  QuicNode a, b;
  const auto patient = [](Config& config) { config.max_idle_timeout = 60'000; };
  make(a, patient);
  make(b, patient);
  listen(a);
  relay.emplace(udp_port(a.address));
  auto [dialed, accepted] = connect(b, a, loopback(relay->port()));
  ASSERT_TRUE(dialed && accepted);
  relay->client_silenced = true;
  dialed->second.reset();
  drive([] { return false; }, 10);
  relay->client_silenced = false;

  StreamBox out = open(*accepted->second);
  ASSERT_TRUE(out);
  ASSERT_TRUE(drive([&] { return out->poll_write(cx, as_bytes("are you there?")).is_ready(); }));
  const Instant start = timers->now();
  const auto ended = next_inbound(*accepted->second, 3'000);
  ASSERT_TRUE(ended) << "the peer's side lived on";
  ASSERT_FALSE(ended->has_value());
  EXPECT_EQ(ended->error().to_string(), "closed by peer: application error 0");
  EXPECT_LT(timers->now() - start, std::chrono::milliseconds(500));
}

// Datagrams grow past QUIC's 1200-byte floor once the path proves it carries them, never past
// the 1452-byte bound; a path that loses every datagram over 1300 bytes still carries a stream
// whole; with discovery off, datagrams stay at the floor.
TEST_F(QuicFixture, PathMtuDiscoveryGrowsDatagramsWithinTheBound) {
  struct Case {
    const char* name;
    bool discovery;
    std::size_t path_limit;
    std::size_t smallest_largest, largest_largest;
  };
  const Case cases[] = {
      {"clean path", true, 0, 1201, 1452},
      {"path losing datagrams over 1300 bytes", true, 1300, 1200, 1300},
      {"discovery off", false, 0, 1200, 1200},
  };
  std::string payload(400'000, 'm');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tweak = [&](Config& config) {
      if (!c.discovery) config.mtu_discovery_config.reset();
    };
    QuicNode a, b;
    make(a, tweak);
    make(b, tweak);
    listen(a);
    relay.emplace(udp_port(a.address));
    relay->max_datagram = c.path_limit;
    auto [dialed, accepted] = connect(b, a, loopback(relay->port()));
    ASSERT_TRUE(dialed && accepted);
    EXPECT_TRUE(transfer(*dialed->second, *accepted->second, payload));
    EXPECT_TRUE(transfer(*accepted->second, *dialed->second, payload));
    EXPECT_GE(relay->largest, c.smallest_largest);
    EXPECT_LE(relay->largest, c.largest_largest);
  }
}

// A UDP socket on 127.0.0.1 that is no QUIC endpoint: it catches what is sent to it, and sends
// what a forger would.
struct BareSocket {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in local{};

  BareSocket() {
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  }
  ~BareSocket() { ::close(fd); }
  std::uint16_t port() const { return ntohs(local.sin_port); }
  std::vector<std::vector<std::uint8_t>> receive_all() {
    std::vector<std::vector<std::uint8_t>> got;
    std::uint8_t buffer[65536];
    for (ssize_t size; (size = ::recv(fd, buffer, sizeof(buffer), 0)) >= 0;) got.emplace_back(buffer, buffer + size);
    return got;
  }
  void send_to(std::uint16_t port, const std::vector<std::uint8_t>& datagram) {
    sockaddr_in to = local;
    to.sin_port = htons(port);
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
};

// A forger's Initials: each the real first datagram of a connection of its own, caught on its
// way out, so that each names a fresh connection id and decrypts as a client's would.
std::vector<std::vector<std::uint8_t>> forged_initials(asio::io_context& io, std::shared_ptr<ManualTimerSource> timers,
                                                       std::size_t count) {
  auto config = Config::create(Keypair::generate_ed25519());
  EXPECT_TRUE(config);
  BareSocket sink;
  const SocketAddr to{proto::Ip4{{127, 0, 0, 1}}, sink.port()};
  std::vector<std::vector<std::uint8_t>> initials;
  std::unordered_set<std::string> ids;
  std::vector<ConnectionHandle> dialing;
  EndpointHandle endpoint;
  while (initials.size() < count) {
    if (!endpoint || dialing.size() % 500 == 0) {
      auto opened = open_endpoint(io, timers, config->settings(), SocketAddr{proto::Ip4{{127, 0, 0, 1}}, 0}, false);
      EXPECT_TRUE(opened);
      if (!opened) return initials;
      endpoint = *opened;
    }
    // A few at a time: the sink's receive buffer holds a hundred or so.
    for (int i = 0; i < 25; ++i) {
      auto started = connect(endpoint, to, std::nullopt);
      EXPECT_TRUE(started);
      if (started) dialing.push_back(std::move(*started));
    }
    io.restart();
    io.poll();
    for (auto& datagram : sink.receive_all()) {
      const std::string dcid(datagram.begin() + 6, datagram.begin() + 6 + datagram[5]);
      if (ids.insert(dcid).second && initials.size() < count) initials.push_back(std::move(datagram));
    }
  }
  return initials;
}

// Forged Initials, more than the endpoint's table holds, sent faster than their handshakes could
// end: past the first few, each is answered with a Retry that the forger never brings back, so
// they build no connection and a real peer dialling among them still gets in at once.
TEST_F(QuicFixture, ABurstOfForgedInitialsLeavesARealPeerItsWay) {
  QuicNode server, peer;
  make(server);
  make(peer);
  listen(server);
  const auto initials = forged_initials(io, timers, kMaxConnectionsPerEndpoint + 200);
  ASSERT_EQ(initials.size(), kMaxConnectionsPerEndpoint + 200);
  BareSocket forger;
  // The server runs as a node does: each attempt's handshake is waited for until its time-out.
  std::vector<QuicTransport::ConnectionFuture> attempts;
  std::size_t attempts_ended = 0;
  auto serve = [&] {
    for (;;) {
      auto event = server.transport->poll(cx);
      if (event.is_pending()) break;
      if (auto* incoming = std::get_if<Event::Incoming>(&event->value)) attempts.push_back(std::move(incoming->upgrade));
    }
    for (auto& attempt : attempts) {
      if (attempt && attempt->poll(cx).is_ready()) {
        attempt.reset();
        ++attempts_ended;
      }
    }
  };
  // Fifty a millisecond, what the server's receive buffer takes at once.
  std::size_t sent = 0, retries = 0;
  auto answered = [&] {
    for (const auto& datagram : forger.receive_all()) {
      if ((datagram[0] & 0xf0) == 0xf0) ++retries;  // a long header of type Retry
    }
  };
  ASSERT_TRUE(drive([&] {
    for (int i = 0; i < 50 && sent < initials.size(); ++i) forger.send_to(udp_port(server.address), initials[sent++]);
    serve();
    answered();
    return sent == initials.size();
  }));
  drive([&] {
    serve();
    answered();
    return false;
  }, 10);
  EXPECT_LE(attempts.size(), static_cast<std::size_t>(kUnvalidatedStartsPerSecond));
  EXPECT_GE(retries, initials.size() - kUnvalidatedStartsPerSecond);

  auto dialing = peer.transport->dial(server.address, DialOpts{});
  ASSERT_TRUE(dialing);
  std::optional<Out> dialed;
  const Instant start = timers->now();
  drive([&] {
    finish(*dialing, dialed);
    serve();
    return dialed.has_value();
  }, 2'000);
  ASSERT_TRUE(dialed) << "the real peer did not get in while " << attempts.size() - attempts_ended
                      << " forged handshakes waited";
  ASSERT_TRUE(dialed->has_value()) << dialed->error().to_string();
  EXPECT_EQ(dialed->value().first, server.peer);
  EXPECT_LT(timers->now() - start, std::chrono::milliseconds(100));
}

TEST_F(QuicFixture, AHolePunchingDialEndsWithTheConnectionThePeerOpens) {
  QuicNode a, b;
  make(a);
  make(b);
  listen(a);
  listen(b);
  const DialOpts as_listener{Endpoint::Listener, PortUse::New};
  auto punching = a.transport->dial(b.address.with(proto::P2p{b.peer}), as_listener);
  ASSERT_TRUE(punching);
  // A second attempt at the same address while the first waits is refused at once.
  auto again = a.transport->dial(b.address.with(proto::P2p{b.peer}), as_listener);
  ASSERT_FALSE(again);
  const std::string port = std::to_string(udp_port(b.address));
  EXPECT_EQ(again.error().error().to_string(), "Already punching hole for 127.0.0.1:" + port + ").");
  // The peer dials in from its listening port, the address being punched.
  auto dialing = b.transport->dial(a.address, DialOpts{Endpoint::Dialer, PortUse::Reuse});
  ASSERT_TRUE(dialing);
  std::optional<Out> punched, dialed;
  std::optional<QuicTransport::ConnectionFuture> upgrade;
  bool reported = false;
  ASSERT_TRUE(drive([&] {
    finish(*punching, punched);
    finish(*dialing, dialed);
    auto event = a.transport->poll(cx);
    if (event.is_ready() && std::holds_alternative<Event::Incoming>(event->value)) reported = true;
    auto accepted = b.transport->poll(cx);  // keeps b's listener going
    (void)accepted;
    return punched && dialed;
  }));
  ASSERT_TRUE(punched->has_value()) << punched->error().to_string();
  EXPECT_EQ(punched->value().first, b.peer);
  ASSERT_TRUE(dialed->has_value()) << dialed->error().to_string();
  EXPECT_EQ(dialed->value().first, a.peer);
  EXPECT_FALSE(reported) << "the handed-over connection was also reported as Incoming";
}

TEST_F(QuicFixture, HolePunchingDialsThatCannotStartOrFinish) {
  QuicNode a;
  make(a);
  const DialOpts as_listener{Endpoint::Listener, PortUse::New};
  const Multiaddr peer_address = addr("/ip4/127.0.0.1/udp/4001/quic-v1").with(proto::P2p{PeerId::random()});
  auto without_listener = a.transport->dial(peer_address, as_listener);
  ASSERT_FALSE(without_listener);
  EXPECT_EQ(without_listener.error().error().to_string(), "Tried to dial as listener without an active listener.");
  listen(a);
  auto without_peer = a.transport->dial(addr("/ip4/127.0.0.1/udp/4001/quic-v1"), as_listener);
  ASSERT_FALSE(without_peer);
  EXPECT_TRUE(without_peer.error().is_not_supported());
  // Nobody dials in: the attempt ends after the handshake time-out, and a new one may start.
  auto waiting = a.transport->dial(peer_address, as_listener);
  ASSERT_TRUE(waiting);
  std::optional<Out> ended;
  const Instant start = timers->now();
  ASSERT_TRUE(drive([&] {
    finish(*waiting, ended);
    return ended.has_value();
  }));
  ASSERT_FALSE(ended->has_value());
  EXPECT_EQ(ended->error().kind, QuicError::Kind::HandshakeTimedOut);
  EXPECT_GE(timers->now() - start, std::chrono::seconds(5));
  waiting->reset();
  EXPECT_TRUE(a.transport->dial(peer_address, as_listener));
}

TEST_F(QuicFixture, AddressesItCannotUseAreRefused) {
  QuicNode a;
  make(a);
  for (const char* text : {"/ip4/10.0.0.1/tcp/4001/quic-v1", "/ip4/10.0.0.1/udp/4001/quic",
                           "/ip4/10.0.0.1/udp/4001/quic-v1/tcp/1", "/dns4/example.com/udp/4001/quic-v1"}) {
    auto listening = a.transport->listen_on(ListenerId::next(), addr(text));
    ASSERT_FALSE(listening) << text;
    EXPECT_TRUE(listening.error().is_not_supported());
    auto dialing = a.transport->dial(addr(text), {});
    ASSERT_FALSE(dialing) << text;
    EXPECT_TRUE(dialing.error().is_not_supported());
  }
  for (const char* text : {"/ip4/127.0.0.1/udp/0/quic-v1", "/ip4/0.0.0.0/udp/4001/quic-v1"}) {
    auto dialing = a.transport->dial(addr(text), {});
    ASSERT_FALSE(dialing) << text;
    EXPECT_TRUE(dialing.error().is_not_supported()) << text;
  }
  // Two /p2p components: the last one is the peer the dial expects.
  const std::string two = "/ip4/127.0.0.1/udp/4001/quic-v1/p2p/" + PeerId::random().to_base58() + "/p2p/" +
                          PeerId::random().to_base58();
  EXPECT_TRUE(a.transport->dial(addr(two), {}));
}

// A wildcard listener's addresses come from the interface watcher, with the socket's real port;
// addresses of the other family are ignored and a watcher error leaves the listener open.
TEST_F(QuicFixture, AWildcardListenerFollowsTheInterfaces) {
  std::deque<IoResult<IfEvent>> script = {
      IfEvent{IfEvent::Kind::Up, {proto::Ip4{{192, 168, 1, 5}}, 24}},
      IfEvent{IfEvent::Kind::Up, {proto::Ip6{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}, 64}},
      IfEvent{IfEvent::Kind::Down, {proto::Ip4{{192, 168, 1, 5}}, 24}},
      tl::unexpected(IoError(IoErrorKind::Other, "netlink overflow")),
  };
  struct ScriptedWatcher final : IfWatcher {
    std::deque<IoResult<IfEvent>>* events;
    explicit ScriptedWatcher(std::deque<IoResult<IfEvent>>* events) : events(events) {}
    Poll<IoResult<IfEvent>> poll_next(Context&) override {
      if (events->empty()) return pending;
      auto event = std::move(events->front());
      events->pop_front();
      return event;
    }
  };
  auto config = Config::create(Keypair::generate_ed25519());
  ASSERT_TRUE(config);
  QuicTransport transport(io, *config, timers, [&]() -> IoResult<std::unique_ptr<IfWatcher>> {
    return std::make_unique<ScriptedWatcher>(&script);
  });
  ListenerId id = ListenerId::next();
  ASSERT_TRUE(transport.listen_on(id, addr("/ip4/0.0.0.0/udp/0/quic-v1")));
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    auto event = transport.poll(cx);
    ASSERT_TRUE(event.is_ready());
    if (auto* fresh = std::get_if<Event::NewAddress>(&event->value)) seen.push_back("new " + fresh->listen_addr.to_string());
    if (auto* gone = std::get_if<Event::AddressExpired>(&event->value)) seen.push_back("gone " + gone->listen_addr.to_string());
    if (auto* error = std::get_if<Event::ListenerError>(&event->value)) seen.push_back("error " + error->error.to_string());
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].rfind("new /ip4/192.168.1.5/udp/", 0), 0u) << seen[0];
  EXPECT_NE(seen[0].find("/quic-v1"), std::string::npos);
  EXPECT_EQ(seen[0].find("/udp/0/"), std::string::npos) << "the real port, not 0";
  EXPECT_EQ(seen[1], "gone " + seen[0].substr(4));
  EXPECT_EQ(seen[2], "error netlink overflow");
  EXPECT_TRUE(transport.poll(cx).is_pending());
}

TEST_F(QuicFixture, RemovingAListenerClosesItOnce) {
  QuicNode a;
  make(a);
  listen(a);
  ListenerId id = ListenerId::next();
  ASSERT_TRUE(a.transport->listen_on(id, addr("/ip4/127.0.0.1/udp/0/quic-v1")));
  ASSERT_TRUE(a.transport->poll(cx).is_ready());  // its NewAddress
  EXPECT_FALSE(a.transport->remove_listener(ListenerId::next()));
  EXPECT_TRUE(a.transport->remove_listener(id));
  EXPECT_TRUE(a.transport->remove_listener(id));
  auto event = a.transport->poll(cx);
  ASSERT_TRUE(event.is_ready());
  auto* closed = std::get_if<Event::ListenerClosed>(&event->value);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->listener_id, id);
  EXPECT_TRUE(closed->reason.has_value());
  EXPECT_TRUE(a.transport->poll(cx).is_pending());
  EXPECT_FALSE(a.transport->remove_listener(id));
}

// Every state machine below runs in a task of its own that is polled only when woken, as in the
// swarm: a wake-up the endpoint forgets leaves the exchange stuck.
TEST_F(QuicFixture, TasksPolledOnlyWhenWokenExchangeBytes) {
  QuicNode a, b;
  make(a);
  make(b);
  listen(a);
  auto shared_a = std::shared_ptr<QuicTransport>(std::move(a.transport));
  auto dialing = b.transport->dial(a.address, DialOpts{});
  ASSERT_TRUE(dialing);
  std::string echoed;
  bool served = false;
  spawn_fn(io, [transport = shared_a, upgrade = std::optional<QuicTransport::ConnectionFuture>(),
                muxer = std::unique_ptr<StreamMuxer<QuicError>>(), stream = StreamBox(), text = std::string(),
                &served](Context& c) mutable -> Poll<void> {
    if (!muxer) {
      if (!upgrade) {
        auto event = transport->poll(c);
        if (event.is_pending()) return pending;
        if (auto* incoming = std::get_if<Event::Incoming>(&event->value)) upgrade = std::move(incoming->upgrade);
        if (!upgrade) return pending;
      }
      auto done = (*upgrade)->poll(c);
      if (done.is_pending()) return pending;
      if (!done->has_value()) return ready;
      muxer = std::move(done->value().second);
    }
    if (!stream) {
      auto in = muxer->poll_inbound(c);
      if (in.is_pending()) return pending;
      if (!in->has_value()) return ready;
      stream = std::move(in->value());
    }
    std::uint8_t buffer[64];
    for (;;) {
      auto got = stream->poll_read(c, buffer);
      if (got.is_pending()) return pending;
      if (!got->has_value() || **got == 0) break;
      text.append(reinterpret_cast<char*>(buffer), **got);
    }
    auto wrote = stream->poll_write(c, as_bytes(text));
    if (wrote.is_pending()) return pending;
    (void)stream->poll_close(c);
    served = true;
    // Keep the connection until the test ends.
    return pending;
  });
  spawn_fn(io, [dial = std::move(*dialing), muxer = std::unique_ptr<StreamMuxer<QuicError>>(), stream = StreamBox(),
                sent = false, &echoed](Context& c) mutable -> Poll<void> {
    if (!muxer) {
      auto done = dial->poll(c);
      if (done.is_pending()) return pending;
      if (!done->has_value()) return ready;
      muxer = std::move(done->value().second);
    }
    if (!stream) {
      auto out = muxer->poll_outbound(c);
      if (out.is_pending()) return pending;
      if (!out->has_value()) return ready;
      stream = std::move(out->value());
    }
    if (!sent) {
      auto wrote = stream->poll_write(c, as_bytes("hello"));
      if (wrote.is_pending()) return pending;
      (void)stream->poll_close(c);
      sent = true;
    }
    std::uint8_t buffer[64];
    for (;;) {
      auto got = stream->poll_read(c, buffer);
      if (got.is_pending()) return pending;
      if (!got->has_value() || **got == 0) return pending;
      echoed.append(reinterpret_cast<char*>(buffer), **got);
    }
  });
  EXPECT_TRUE(drive([&] { return served && echoed == "hello"; })) << "echoed '" << echoed << "'";
}

}  // namespace
}  // namespace corvetail::p2p::quic
