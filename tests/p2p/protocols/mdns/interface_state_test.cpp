/*
 * Drives one InterfaceState by hand, with a fake pair of sockets, a manual clock and a counting
 * waker in place of the network and the runtime. A test queues datagrams or advances the clock,
 * calls poll(), then looks at the packets recorded on the shared wire and at the entries that came
 * out of the channel. Nothing moves between polls, so the order of deliver, advance, wake and poll
 * is what each test is about. The later tests block the send side or leave the channel full to
 * check the limits of the internal queues.
 */
#include "p2p/protocols/mdns/interface_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/p2p/core/log_capture.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"
#include "tests/p2p/protocols/mdns/dns_wire.hpp"
#include "tests/p2p/protocols/mdns/listen_address_helper.hpp"

namespace corvetail::p2p {
namespace {

using namespace std::chrono_literals;

const IpAddress kLocal = proto::Ip4{{192, 168, 1, 2}};
const SocketAddr kGroup{proto::Ip4{{224, 0, 0, 251}}, 5353};
// The default sender of delivered datagrams. Its IP, not the one announced inside the packet, is
// what discovered entries are expected to carry.
const SocketAddr kOther{proto::Ip4{{192, 168, 1, 7}}, 5353};

Bytes query_datagram(std::uint16_t id) { return mdns_encode_query(id); }

// Only for answers that announce at least one address: another kind of packet makes std::get
// throw, and an empty peer list makes at(0) throw.
std::vector<Multiaddr> announced_addresses(const Bytes& packet) {
  auto parsed = mdns_parse_packet(packet, kOther);
  return std::get<MdnsResponse>(**parsed).peers.at(0).addresses;
}

// The wire both sockets of a task share: datagrams to receive are queued by the test; sent
// ones are recorded in order, each with the socket that sent it.
class FakeSocket final : public MdnsSocket {
 public:
  enum class Role { Receive, Send };
  // One waker slot serves both directions, so waking it stands for the wire becoming readable as
  // well as writable. Changing a field wakes nobody; a test that wants a wake-up calls the waker
  // itself.
  struct Shared {
    std::deque<std::pair<Bytes, SocketAddr>> incoming;
    std::optional<IoError> receive_error;
    std::vector<std::pair<Bytes, SocketAddr>> sent;
    std::vector<Role> senders;
    bool send_blocked = false;
    WakerSlot waker;
  };
  FakeSocket(std::shared_ptr<Shared> shared, Role role) : shared_(std::move(shared)), role_(role) {}

  Poll<IoResult<std::pair<std::size_t, SocketAddr>>> poll_recv_from(Context& cx, std::span<std::uint8_t> buffer) override {
    // The error is checked before the queue and is not cleared, so it hides datagrams still
    // waiting and comes back on every later read.
    if (shared_->receive_error) return IoResult<std::pair<std::size_t, SocketAddr>>(tl::unexpected(*shared_->receive_error));
    if (shared_->incoming.empty()) {
      shared_->waker.register_waker(cx);
      return pending;
    }
    auto [datagram, from] = std::move(shared_->incoming.front());
    shared_->incoming.pop_front();
    // A datagram longer than the buffer is cut and its tail lost, as with a real UDP socket.
    std::size_t length = std::min(datagram.size(), buffer.size());
    std::copy_n(datagram.begin(), length, buffer.begin());
    return IoResult<std::pair<std::size_t, SocketAddr>>(std::make_pair(length, from));
  }
  Poll<IoResult<void>> poll_send_to(Context& cx, ByteView datagram, const SocketAddr& to) override {
    // A blocked send records nothing and leaves the packet with the caller, which has to offer it
    // again after the wake-up.
    if (shared_->send_blocked) {
      shared_->waker.register_waker(cx);
      return pending;
    }
    shared_->sent.emplace_back(Bytes(datagram.begin(), datagram.end()), to);
    // Kept in step with `sent`: entry i of both vectors describes the same packet.
    shared_->senders.push_back(role_);
    return IoResult<void>();
  }

 private:
  std::shared_ptr<Shared> shared_;
  Role role_;
};

class InterfaceStateTest : public ::testing::Test {
 protected:
  // The capacity sizes the channel of discovered entries and is a parameter so that a derived
  // fixture can make it tiny. The listen set starts with one address, so an answer has something
  // to announce from the first query on.
  explicit InterfaceStateTest(std::size_t capacity = 10) : channel(p2p::channel<DiscoveredEntry>(capacity)) {
    testing::add_listen_address(*listen, addr("/ip4/192.168.1.2/tcp/4001"));
    InterfaceShared shared{MdnsConfig{}, local, listen, timers};
    state = std::make_unique<InterfaceState>(kLocal, std::make_unique<FakeSocket>(wire, FakeSocket::Role::Receive),
                                             std::make_unique<FakeSocket>(wire, FakeSocket::Role::Send), kGroup,
                                             shared, channel.first);
  }

  // Polls until the task waits for something the test controls.
  Poll<void> poll() {
    // A wake during the poll means that the task asked to run again at once, as a runtime would
    // let it. The loop ends when a poll finishes the task or returns without a new wake, so a test
    // sees a settled state.
    for (;;) {
      int wakes = waker.count();
      auto polled = state->poll(cx);
      if (polled.is_ready() || waker.count() == wakes) return polled;
    }
  }
  void deliver(Bytes datagram, SocketAddr from = kOther) { receive->incoming.emplace_back(std::move(datagram), from); }
  std::size_t queries_sent() const {
    return static_cast<std::size_t>(std::count_if(send->sent.begin(), send->sent.end(), [](const auto& packet) {
      // A query for the service is 12 header bytes, a 19-byte name and 4 bytes of type and class,
      // 35 in all. Byte 5 is the low half of the question count, which is 0 in our answers.
      return packet.first.size() == 35 && packet.first[5] == 1;
    }));
  }
  Bytes response_from(const PeerId& peer, std::size_t addresses, std::uint16_t first_port = 1000) {
    std::vector<Multiaddr> list;
    for (std::size_t i = 0; i < addresses; ++i) {
      list.push_back(addr("/ip4/10.0.0.5/tcp/" + std::to_string(first_port + i)));
    }
    // Only the first packet is returned, so `addresses` must stay within the 29 that fit into one;
    // further ones would be lost silently.
    return mdns_build_query_response(0, peer, list, 120s)[0];
  }
  std::vector<DiscoveredEntry> drain() {
    // Takes what is in the channel now without polling the task, so entries still queued inside
    // the state are not included.
    std::vector<DiscoveredEntry> got;
    while (auto entry = channel.second.try_recv()) got.push_back(std::move(*entry));
    return got;
  }

  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  std::shared_ptr<FakeSocket::Shared> wire = std::make_shared<FakeSocket::Shared>();
  // Both sockets share the wire; the two names say which side a test looks at.
  std::shared_ptr<FakeSocket::Shared>& receive = wire;
  std::shared_ptr<FakeSocket::Shared>& send = wire;
  std::shared_ptr<ListenAddressSet> listen = std::make_shared<ListenAddressSet>();
  PeerId local = PeerId::random();
  PeerId other = PeerId::random();
  // The state sends into `first` and the test plays the behaviour by reading `second`.
  std::pair<Sender<DiscoveredEntry>, Receiver<DiscoveredEntry>> channel;
  std::unique_ptr<InterfaceState> state;
  CountingWaker waker;
  // Must be declared after `waker`, since members are initialised in the order of their
  // declaration.
  Context cx = waker.context();
};

TEST_F(InterfaceStateTest, ProbingQueriesBackOff) {
  ASSERT_TRUE(poll().is_pending());
  EXPECT_EQ(queries_sent(), 1u);
  EXPECT_EQ(send->sent[0].second, kGroup);
  // Each step is an advance and the total of queries after it. The waits double from 1 s: queries
  // leave at 0, 1, 3, 7 and 15 s, so 900 ms brings nothing and the next 100 ms brings the second.
  // After the fifth the interval stands at 16 s.
  const std::pair<Duration, std::size_t> schedule[] = {{900ms, 1}, {100ms, 2}, {1900ms, 2}, {100ms, 3}, {4s, 4}, {8s, 5}};
  for (const auto& [step, expected] : schedule) {
    // Counted before the clock moves, so that a wake can only come from the timer that the task
    // armed in its last poll.
    int wakes = waker.count();
    timers->advance(step);
    // The task must have asked to be woken for its next query.
    if (expected > queries_sent()) {
      EXPECT_GT(waker.count(), wakes);
    }
    ASSERT_TRUE(poll().is_pending());
    EXPECT_EQ(queries_sent(), expected);
  }
  EXPECT_FALSE(state->probe_state().finished);
  EXPECT_EQ(state->probe_state().interval, 16s);
}

TEST_F(InterfaceStateTest, QueriesAreAnsweredBeforeTheNextDatagramIsRead) {
  // With the address from the fixture this makes 30, one more than a packet holds, so each answer
  // needs two packets.
  for (int i = 0; i < 29; ++i) {
    testing::add_listen_address(*listen, addr("/ip4/192.168.1.2/tcp/" + std::to_string(5000 + i)));
  }
  // Both queries are waiting before the first poll. Ids that came out interleaved would show that
  // the second was read while the first was still being answered.
  deliver(query_datagram(0x0101));
  deliver(query_datagram(0x0202));
  ASSERT_TRUE(poll().is_pending());
  // Our own first query, then two packets (30 addresses) for each query, in order.
  ASSERT_EQ(send->sent.size(), 5u);
  std::vector<int> ids;
  // The id is the first two bytes of a packet, high byte first. Index 0 is skipped because it
  // holds our own query.
  for (std::size_t i = 1; i < 5; ++i) ids.push_back(send->sent[i].first[0] << 8 | send->sent[i].first[1]);
  EXPECT_EQ(ids, (std::vector<int>{0x0101, 0x0101, 0x0202, 0x0202}));
  // The set has no order: the two packets of one answer hold every address between them.
  auto announced = announced_addresses(send->sent[1].first);
  auto rest = announced_addresses(send->sent[2].first);
  announced.insert(announced.end(), rest.begin(), rest.end());
  EXPECT_EQ(announced.size(), 30u);
  EXPECT_NE(std::find(announced.begin(), announced.end(), addr("/ip4/192.168.1.2/tcp/4001")), announced.end());
}

TEST_F(InterfaceStateTest, AnswersCarryTheListenAddressesOfTheMoment) {
  const Multiaddr quic = addr("/ip4/192.168.1.2/udp/4001/quic-v1");
  testing::add_listen_address(*listen, quic);
  deliver(query_datagram(0x0101));
  ASSERT_TRUE(poll().is_pending());
  ASSERT_EQ(send->sent.size(), 2u);  // our own query, then the answer
  auto first = announced_addresses(send->sent[1].first);
  // Compared as sets because the listen set gives its addresses in no fixed order.
  EXPECT_EQ(std::set<Multiaddr>(first.begin(), first.end()),
            (std::set<Multiaddr>{addr("/ip4/192.168.1.2/tcp/4001"), quic}));

  // The change itself sends nothing; the next answer leaves the expired address out.
  listen->on_swarm_event(FromSwarm::ExpiredListenAddr{ListenerId{1}, quic});
  ASSERT_TRUE(poll().is_pending());
  EXPECT_EQ(send->sent.size(), 2u);
  deliver(query_datagram(0x0202));
  ASSERT_TRUE(poll().is_pending());
  ASSERT_EQ(send->sent.size(), 3u);
  EXPECT_EQ(announced_addresses(send->sent[2].first), std::vector<Multiaddr>{addr("/ip4/192.168.1.2/tcp/4001")});
}

TEST_F(InterfaceStateTest, ServiceDiscoveryIsAnswered) {
  testing::DnsWire meta;
  meta.header(0x0303, 0, 1, 0, 0, 0).question("_services._dns-sd._udp.local");
  deliver(meta.bytes);
  ASSERT_TRUE(poll().is_pending());
  ASSERT_EQ(send->sent.size(), 2u);
  // The answer has to repeat the id of the query, 0x0303. The 360 s are the TTL in use with a
  // default MdnsConfig.
  EXPECT_EQ(send->sent[1].first, mdns_build_service_discovery_response(0x0303, 360s));
}

TEST_F(InterfaceStateTest, AnswersLeaveFromTheMdnsPortSocketAndQueriesFromTheOther) {
  testing::DnsWire meta;
  meta.header(0x0303, 0, 1, 0, 0, 0).question("_services._dns-sd._udp.local");
  deliver(query_datagram(0x0101));
  deliver(meta.bytes);
  ASSERT_TRUE(poll().is_pending());
  using Role = FakeSocket::Role;
  // The first packet is our own probing query; the two after it answer the service query and the
  // meta query.
  EXPECT_EQ(wire->senders, (std::vector<Role>{Role::Send, Role::Receive, Role::Receive}));
}

TEST_F(InterfaceStateTest, ResponseFromAnotherPeerEndsProbing) {
  ASSERT_TRUE(poll().is_pending());
  deliver(response_from(other, 2));
  // deliver() only queues, so the registered waker is fired by hand, as a socket that turns
  // readable would do.
  receive->waker.wake();
  ASSERT_TRUE(poll().is_pending());
  auto got = drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].address, addr("/ip4/192.168.1.7/tcp/1000/p2p/" + other.to_base58()));
  EXPECT_EQ(got[0].expiration, timers->now() + 120s);
  EXPECT_TRUE(state->probe_state().finished);

  // Once a peer is found the next query is due after 300 s instead of 1 s: 299 s bring none, and
  // 300.1 s bring the second.
  timers->advance(299s);
  ASSERT_TRUE(poll().is_pending());
  EXPECT_EQ(queries_sent(), 1u);
  timers->advance(1100ms);
  ASSERT_TRUE(poll().is_pending());
  EXPECT_EQ(queries_sent(), 2u);
}

TEST_F(InterfaceStateTest, OwnResponseDoesNotEndProbing) {
  deliver(response_from(local, 2));
  ASSERT_TRUE(poll().is_pending());
  EXPECT_TRUE(drain().empty());
  EXPECT_FALSE(state->probe_state().finished);
  // The second query still comes after 1 s, so our own packet, looped back by multicast, did not
  // stretch the interval.
  timers->advance(1s);
  ASSERT_TRUE(poll().is_pending());
  EXPECT_EQ(queries_sent(), 2u);
}

TEST_F(InterfaceStateTest, BlockedSendKeepsThePacketFirst) {
  // Set before the first poll, so even our own first query cannot leave and has to wait ahead of
  // the answer.
  send->send_blocked = true;
  deliver(query_datagram(0x0a0a));
  ASSERT_TRUE(poll().is_pending());
  EXPECT_TRUE(send->sent.empty());
  send->send_blocked = false;
  send->waker.wake();
  ASSERT_TRUE(poll().is_pending());
  // Our query, held back first, still leaves first; the answer follows.
  ASSERT_EQ(send->sent.size(), 2u);
  EXPECT_EQ(send->sent[0].first.size(), 35u);
  EXPECT_EQ(send->sent[1].first[0] << 8 | send->sent[1].first[1], 0x0a0a);
}

TEST_F(InterfaceStateTest, ReceiveErrorEndsTheTask) {
  testing::LogCapture log;
  receive->receive_error = IoError(IoErrorKind::ConnectionReset, "reset");
  EXPECT_TRUE(poll().is_ready());
  // The task reports the reason before it ends; the count of one also rules out that it kept
  // reading and logging.
  EXPECT_EQ(log.lines_with("failed reading datagram: reset").size(), 1u);
}

TEST_F(InterfaceStateTest, ClosedChannelEndsTheTaskAtTheNextHandOver) {
  ASSERT_TRUE(poll().is_pending());
  channel.second.close();
  // The task notices the closed receiver only when it has an entry to hand over, so a quiet
  // network keeps it pending.
  ASSERT_TRUE(poll().is_pending());  // nothing to hand over yet
  deliver(response_from(other, 1));
  EXPECT_TRUE(poll().is_ready());
}

class SmallChannelTest : public InterfaceStateTest {
 protected:
  // Room for a single entry, so any further one has to wait inside the state.
  SmallChannelTest() : InterfaceStateTest(1) {}
};

TEST_F(SmallChannelTest, EntriesWaitInOrderForRoom) {
  deliver(response_from(other, 3));
  ASSERT_TRUE(poll().is_pending());
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    auto entry = channel.second.try_recv();
    ASSERT_TRUE(entry) << i;
    got.push_back(entry->address.to_string());
    // Taking an entry makes room for one more, but only a poll moves the next one from the state's
    // queue into the channel.
    ASSERT_TRUE(poll().is_pending());
  }
  const std::string suffix = "/p2p/" + other.to_base58();
  EXPECT_EQ(got, (std::vector<std::string>{"/ip4/192.168.1.7/tcp/1000" + suffix, "/ip4/192.168.1.7/tcp/1001" + suffix,
                                           "/ip4/192.168.1.7/tcp/1002" + suffix}));
}

TEST_F(SmallChannelTest, ResponseFloodStaysWithinTheBound) {
  // 200 responses of 10 addresses each while the behaviour takes nothing.
  for (int i = 0; i < 200; ++i) deliver(response_from(PeerId::random(), 10, static_cast<std::uint16_t>(10 * i)));
  ASSERT_TRUE(poll().is_pending());
  // Reading goes on although the channel is full. The surplus is dropped from the internal queue
  // instead of being left on the socket.
  EXPECT_TRUE(receive->incoming.empty());
  std::vector<DiscoveredEntry> got;
  for (;;) {
    auto entry = channel.second.try_recv();
    if (!entry) break;
    got.push_back(std::move(*entry));
    ASSERT_TRUE(poll().is_pending());
  }
  // The channel's one entry (the very first) and the newest entries that the queue kept.
  ASSERT_EQ(got.size(), 1 + kMdnsMaxQueuedDiscoveries);
  // Ports run from 0 to 1999 over the 2000 entries, so 1999 marks the newest. The position must
  // equal the length of the IP part, 16; a missing port gives npos and fails as well.
  EXPECT_EQ(got.back().address.to_string().find("/tcp/1999/"), std::string("/ip4/192.168.1.7").size());
}

TEST_F(InterfaceStateTest, QueryFloodKeepsTheSendQueueBounded) {
  send->send_blocked = true;
  for (int i = 0; i < 1000; ++i) deliver(query_datagram(static_cast<std::uint16_t>(i)));
  ASSERT_TRUE(poll().is_pending());
  // All 1000 queries were read while nothing could leave, so the limit has to come from discarding
  // packets and not from a pause in reading.
  EXPECT_TRUE(receive->incoming.empty());
  send->send_blocked = false;
  // The clock has not moved and no query is waiting, so what leaves now is exactly what was held
  // while sending was blocked.
  ASSERT_TRUE(poll().is_pending());
  EXPECT_EQ(send->sent.size(), kMdnsMaxQueuedPackets);
}

}  // namespace
}  // namespace corvetail::p2p
