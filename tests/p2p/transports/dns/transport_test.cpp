/*
 * Drives the DNS transport against two fakes, one answering lookups and one standing in for the
 * transport underneath, and checks what it asks of each and in which order. A test fills the
 * fakes, dials through the fixture and compares the outcome and the journals with expected lists.
 * Both fakes return futures that are already complete, so a single poll carries a dial through its
 * lookups and attempts. Candidates are taken latest first, as from a stack, so the expected dial
 * order is the reverse of the order in the answers.
 */
#include "p2p/transports/dns/transport.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

#include "p2p/core/counting_waker.hpp"
#include "tests/p2p/core/log_capture.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p {
namespace {

// The two renderings differ on purpose: to_string() is the bare message, debug() wraps it. The
// tests can thus tell which of them the DNS transport used in an error text or a log line.
struct InnerError {
  std::string message;
  std::string to_string() const { return message; }
  std::string debug() const { return "InnerError(" + message + ")"; }
};

// Answers set per name; every lookup is written to the journal as "<kind> <name>".
class FakeResolver final : public DnsLookupService {
 public:
  std::map<std::string, LookupResult<IpAddress>> ip;
  std::map<std::string, LookupResult<proto::Ip4>> v4;
  std::map<std::string, LookupResult<proto::Ip6>> v6;
  std::map<std::string, LookupResult<TxtRecord>> txt;
  std::vector<std::string> journal;

  BoxFuture<LookupResult<IpAddress>> lookup_any_ip(std::string name) override { return answer(ip, "ip", name); }
  BoxFuture<LookupResult<proto::Ip4>> lookup_ipv4(std::string name) override { return answer(v4, "ip4", name); }
  BoxFuture<LookupResult<proto::Ip6>> lookup_ipv6(std::string name) override { return answer(v6, "ip6", name); }
  BoxFuture<LookupResult<TxtRecord>> lookup_txt(std::string name) override { return answer(txt, "txt", name); }

 private:
  template <class T>
  BoxFuture<LookupResult<T>> answer(const std::map<std::string, LookupResult<T>>& zone, const char* kind,
                                    const std::string& name) {
    // The entry is written before the zone is searched, so lookups that find nothing are journaled
    // too.
    journal.push_back(std::string(kind) + " " + name);
    auto found = zone.find(name);
    // A name without an entry is an ordinary resolver failure, so a test provokes one by leaving
    // the name out.
    if (found == zone.end()) return ready_future(LookupResult<T>(tl::unexpected(ResolveError::no_records_found(name))));
    return ready_future(found->second);
  }
};

// Connects only to the addresses in `connects`, refuses those in `refuses`, fails the others
// after accepting them; every dial is journaled.
class FakeInner final : public Transport<std::string, InnerError> {
 public:
  // `refuses` is looked at first, so an address placed in both sets is refused.
  std::set<std::string> connects;
  std::set<std::string> refuses;
  std::vector<std::string> dials;
  std::vector<std::string> listens;
  std::deque<Event> events;

  tl::expected<void, TransportError<InnerError>> listen_on(ListenerId, const Multiaddr& address) override {
    listens.push_back(address.to_string());
    return tl::unexpected(TransportError<InnerError>::other(InnerError{"cannot listen"}));
  }
  bool remove_listener(ListenerId) override { return false; }
  tl::expected<ConnectionFuture, TransportError<InnerError>> dial(const Multiaddr& address, DialOpts) override {
    std::string text = address.to_string();
    // Refused addresses are recorded as well: the length of `dials` counts calls to dial(), not
    // accepted attempts.
    dials.push_back(text);
    // A refusal is returned by dial() itself, while a failure further down comes out of the
    // future. The transport under test treats the two differently, so they must stay separate.
    if (refuses.count(text)) return tl::unexpected(TransportError<InnerError>::not_supported(address));
    if (connects.count(text)) return ready_future(tl::expected<std::string, InnerError>("connected " + text));
    return ready_future(tl::expected<std::string, InnerError>(tl::unexpected(InnerError{"refused " + text})));
  }
  Poll<Event> poll(Context&) override {
    // The context is not used and no wake-up is arranged; a test that queues an event has to poll
    // again itself.
    if (events.empty()) return pending;
    Event event = std::move(events.front());
    events.pop_front();
    return event;
  }
  std::string type_name() const override { return "FakeInner"; }
};

class DnsTransportTest : public ::testing::Test {
 protected:
  DnsTransportTest() {
    auto owned_inner = std::make_unique<FakeInner>();
    // The raw pointer must be taken before the move below, which hands ownership to the transport.
    // It stays usable for as long as the transport keeps the fake.
    inner = owned_inner.get();
    // Shared with the transport, so answers a test adds after construction are still seen by its
    // lookups.
    resolver = std::make_shared<FakeResolver>();
    transport = make_dns_transport<std::string, InnerError>(std::move(owned_inner), resolver);
  }

  // Runs a dial to its end with one poll. This relies on the fakes never leaving a lookup or dial
  // pending; a fake that did would fail the readiness check. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  tl::expected<std::string, DnsTransportError<InnerError>> dial(std::string_view address) {
    auto future = transport->dial(addr(address), DialOpts{});
    EXPECT_TRUE(future.has_value());
    CountingWaker waker;
    Context cx = waker.context();
    auto polled = (*future)->poll(cx);
    EXPECT_TRUE(polled.is_ready());
    return polled.take();
  }

  // Turns address texts into IpAddress values by way of their first component, keeping the order
  // given, which decides the dial order. A text that starts with neither /ip4 nor /ip6 makes
  // std::get throw.
  static std::vector<IpAddress> ips(std::initializer_list<const char*> texts) {
    std::vector<IpAddress> list;
    for (auto* text : texts) {
      auto component = *addr(text).begin();
      if (auto* v4 = std::get_if<proto::Ip4>(&component)) list.emplace_back(*v4);
      else list.emplace_back(std::get<proto::Ip6>(component));
    }
    return list;
  }
  static std::vector<proto::Ip4> v4s(int count) {
    std::vector<proto::Ip4> list;
    for (int i = 1; i <= count; ++i) list.push_back(proto::Ip4{{10, 0, 0, static_cast<std::uint8_t>(i)}});
    return list;
  }

  FakeInner* inner = nullptr;
  std::shared_ptr<FakeResolver> resolver;
  TransportBox<std::string, DnsTransportError<InnerError>> transport;
};

using Kind = DnsTransportError<InnerError>::Kind;

TEST_F(DnsTransportTest, AddressWithoutNameIsDialledAsItIs) {
  inner->refuses = {"/ip4/10.0.0.2/tcp/1"};
  // This address is in neither set, so the inner dial is accepted and its future then fails. That
  // error keeps its own text under the Transport kind.
  auto failed = dial("/ip4/10.0.0.1/tcp/1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Kind::Transport);
  EXPECT_EQ(failed.error().to_string(), "refused /ip4/10.0.0.1/tcp/1");
  auto refused = dial("/ip4/10.0.0.2/tcp/1");
  ASSERT_FALSE(refused);
  // The refusal gets a text of its own that names the address, unlike the accepted dial above.
  EXPECT_EQ(refused.error().to_string(), "Unsupported resolved address: /ip4/10.0.0.2/tcp/1");
  EXPECT_EQ(refused.error().debug(), "MultiaddrNotSupported(/ip4/10.0.0.2/tcp/1)");
  EXPECT_TRUE(resolver->journal.empty());
}

TEST_F(DnsTransportTest, NothingHappensBeforeTheFirstPoll) {
  // The name has no answer set, which does not matter here: dial() only builds the future, and the
  // lookup belongs to its first poll.
  auto future = transport->dial(addr("/dns4/a.test/tcp/1"), DialOpts{});
  ASSERT_TRUE(future);
  EXPECT_TRUE(resolver->journal.empty());
  EXPECT_TRUE(inner->dials.empty());
}

TEST_F(DnsTransportTest, LatestAnswerIsDialledFirstUntilOneConnects) {
  resolver->v4["a.test"] = std::vector<proto::Ip4>{{{10, 0, 0, 1}}, {{10, 0, 0, 2}}, {{10, 0, 0, 3}}};
  // The answers end in 1, 2 and 3. The dial starts at 3, which fails, and connects at 2, so 1 is
  // never tried. The components behind the name must follow each substituted address unchanged.
  inner->connects = {"/ip4/10.0.0.2/tcp/1/p2p-circuit"};
  auto connected = dial("/dns4/a.test/tcp/1/p2p-circuit");
  ASSERT_TRUE(connected);
  EXPECT_EQ(*connected, "connected /ip4/10.0.0.2/tcp/1/p2p-circuit");
  EXPECT_EQ(inner->dials, (std::vector<std::string>{"/ip4/10.0.0.3/tcp/1/p2p-circuit", "/ip4/10.0.0.2/tcp/1/p2p-circuit"}));
  EXPECT_EQ(resolver->journal, std::vector<std::string>{"ip4 a.test"});
}

TEST_F(DnsTransportTest, EachLookupServesItsComponentWithTheNameAsWritten) {
  // The trailing dot is part of the name and must reach the resolver, also behind the _dnsaddr.
  // prefix. The IPv6 answer stands first and the IPv4 one last, so the IPv4 address is dialled
  // first.
  resolver->ip["a.test."] = ips({"/ip6/2001:db8::1", "/ip4/10.0.0.1"});
  resolver->v6["b.test"] = std::vector<proto::Ip6>{{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}}};
  resolver->txt["_dnsaddr.c.test."] = std::vector<TxtRecord>{{to_bytes("dnsaddr=/ip4/10.0.0.3/tcp/3")}};
  // The results are dropped because nothing is set to connect; only the journals matter. Failing
  // also makes the first dial go through both of its addresses.
  dial("/dns/a.test./tcp/1");
  dial("/dns6/b.test/tcp/2");
  dial("/dnsaddr/c.test.");
  EXPECT_EQ(resolver->journal, (std::vector<std::string>{"ip a.test.", "ip6 b.test", "txt _dnsaddr.c.test."}));
  EXPECT_EQ(inner->dials, (std::vector<std::string>{"/ip4/10.0.0.1/tcp/1", "/ip6/2001:db8::1/tcp/1",
                                                    "/ip6/2001:db8::2/tcp/2", "/ip4/10.0.0.3/tcp/3"}));
}

TEST_F(DnsTransportTest, NamesAreResolvedLeftToRightBeforeDialling) {
  resolver->v4["a.test"] = v4s(2);
  resolver->v4["b.test"] = std::vector<proto::Ip4>{{{10, 9, 9, 9}}};
  auto failed = dial("/dns4/a.test/tcp/1/dns4/b.test/tcp/2");
  ASSERT_FALSE(failed);
  // Both addresses from a.test still contain b.test, so that name is looked up once for each of
  // them: one lookup of a.test and two of b.test. No answer is reused within a dial.
  EXPECT_EQ(resolver->journal, (std::vector<std::string>{"ip4 a.test", "ip4 b.test", "ip4 b.test"}));
  EXPECT_EQ(inner->dials, (std::vector<std::string>{"/ip4/10.0.0.2/tcp/1/ip4/10.9.9.9/tcp/2",
                                                    "/ip4/10.0.0.1/tcp/1/ip4/10.9.9.9/tcp/2"}));
}

TEST_F(DnsTransportTest, DnsaddrSuffixSelectsThePeer) {
  const PeerId x = PeerId::random();
  const PeerId y = PeerId::random();
  // Only the middle record ends in the wanted peer. Records for y stand on both sides of it, so
  // picking by position, first or last, would dial the wrong address.
  resolver->txt["_dnsaddr.boot.test"] = std::vector<TxtRecord>{
      {to_bytes("dnsaddr=/ip4/10.0.0.1/tcp/1/p2p/" + y.to_base58())},
      {to_bytes("dnsaddr=/ip4/10.0.0.2/tcp/2/p2p/" + x.to_base58())},
      {to_bytes("dnsaddr=/ip4/10.0.0.3/tcp/3/p2p/" + y.to_base58())},
  };
  dial("/dnsaddr/boot.test/p2p/" + x.to_base58());
  // The peer suffix appears once: the record already ends in it, and the one from the dialled
  // address is not added again.
  EXPECT_EQ(inner->dials, std::vector<std::string>{"/ip4/10.0.0.2/tcp/2/p2p/" + x.to_base58()});

  // The fake keeps its journal across dials, so it has to be emptied before the second half can
  // claim that nothing was dialled.
  inner->dials.clear();
  auto none = dial("/dnsaddr/boot.test/p2p/" + PeerId::random().to_base58());
  ASSERT_FALSE(none);
  // The TXT lookup itself succeeded here. An answer with no record for the wanted peer is reported
  // as if no records had been found.
  EXPECT_EQ(none.error().kind(), Kind::ResolveError);
  EXPECT_EQ(none.error().to_string(), "No matching records found.");
  EXPECT_TRUE(inner->dials.empty());
}

TEST_F(DnsTransportTest, AtMostSixteenDnsaddrEntriesPerAnswer) {
  // The capture has to exist before the dial to see its log lines.
  testing::LogCapture log;
  std::vector<TxtRecord> records;
  for (int i = 1; i <= 20; ++i) records.push_back({to_bytes("dnsaddr=/ip4/10.0.0." + std::to_string(i) + "/tcp/1")});
  resolver->txt["_dnsaddr.many.test"] = records;
  inner->connects = {"/ip4/10.0.0.16/tcp/1"};
  ASSERT_TRUE(dial("/dnsaddr/many.test"));
  EXPECT_EQ(inner->dials, std::vector<std::string>{"/ip4/10.0.0.16/tcp/1"});
  EXPECT_EQ(log.lines_with("Too many TXT records, dropping resolved").size(), 4u);
}

TEST_F(DnsTransportTest, SelfReferringDnsaddrEndsWithTooManyLookups) {
  resolver->txt["_dnsaddr.loop.test"] = std::vector<TxtRecord>{{to_bytes("dnsaddr=/dnsaddr/loop.test")}};
  auto failed = dial("/dnsaddr/loop.test");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Kind::TooManyLookups);
  EXPECT_EQ(failed.error().to_string(), "Too many DNS lookups");
  // Each answer leads back to the same name, so only the lookup limit ends the dial. After 32
  // lookups it gives up, and as no candidate ever became free of names, the inner transport is not
  // called.
  EXPECT_EQ(resolver->journal.size(), 32u);
  EXPECT_TRUE(inner->dials.empty());
}

TEST_F(DnsTransportTest, LookupFailureEndsTheDialOnlyWhenNothingIsPending) {
  auto alone = dial("/dns4/missing.test/tcp/1");
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().kind(), Kind::ResolveError);
  EXPECT_EQ(alone.error().resolve_error().kind, ResolveError::Kind::NoRecordsFound);
  EXPECT_EQ(resolver->journal, std::vector<std::string>{"ip4 missing.test"});  // no fall-back to /dns6

  resolver->journal.clear();
  // The last entry is taken first, so missing.test fails while the good.test entry is still
  // waiting. The dial must then go on with that entry instead of returning the lookup error.
  resolver->txt["_dnsaddr.two.test"] = std::vector<TxtRecord>{{to_bytes("dnsaddr=/dns4/good.test/tcp/1")},
                                                               {to_bytes("dnsaddr=/dns4/missing.test/tcp/1")}};
  resolver->v4["good.test"] = std::vector<proto::Ip4>{{{10, 0, 0, 7}}};
  inner->connects = {"/ip4/10.0.0.7/tcp/1"};
  ASSERT_TRUE(dial("/dnsaddr/two.test"));
  EXPECT_EQ(resolver->journal,
            (std::vector<std::string>{"txt _dnsaddr.two.test", "ip4 missing.test", "ip4 good.test"}));
}

TEST_F(DnsTransportTest, SixteenFailedAttemptsEndTheDial) {
  testing::LogCapture log;
  resolver->v4["many.test"] = v4s(17);
  auto failed = dial("/dns4/many.test/tcp/1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Kind::Transport);
  EXPECT_EQ(inner->dials.size(), 16u);
  EXPECT_EQ(inner->dials.back(), "/ip4/10.0.0.2/tcp/1");  // 10.0.0.1 is never dialled
  EXPECT_EQ(log.lines_with("Aborting dialing after 16 attempts.").size(), 1u);
  // The log shows the debug() form, with the kind around the inner error, where the caller's
  // to_string() has only the message.
  EXPECT_EQ(log.lines_with("Dial error: Transport(InnerError(refused /ip4/10.0.0.2/tcp/1)).").size(), 1u);
}

TEST_F(DnsTransportTest, RefusalsAreNotAttempts) {
  resolver->v4["many.test"] = v4s(20);
  for (int i = 1; i <= 20; ++i) {
    if (i > 4) inner->refuses.insert("/ip4/10.0.0." + std::to_string(i) + "/tcp/1");
  }
  auto failed = dial("/dns4/many.test/tcp/1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(inner->dials.size(), 20u);
  // The last error wins: the final dial (of 10.0.0.1) failed after being accepted.
  EXPECT_EQ(failed.error().to_string(), "refused /ip4/10.0.0.1/tcp/1");
}

TEST_F(DnsTransportTest, ListenAddressesAreNeverResolved) {
  auto listened = transport->listen_on(ListenerId{1}, addr("/dns4/a.test/tcp/1"));
  ASSERT_FALSE(listened);
  EXPECT_FALSE(listened.error().is_not_supported());
  // The error is nested: the outer TransportError says it is not a refusal, and the
  // DnsTransportError inside it marks the inner transport as the source.
  EXPECT_EQ(listened.error().error().kind(), Kind::Transport);
  EXPECT_EQ(inner->listens, std::vector<std::string>{"/dns4/a.test/tcp/1"});
  EXPECT_TRUE(resolver->journal.empty());
}

TEST_F(DnsTransportTest, EventsPassThroughWithErrorsWrapped) {
  using InnerEvent = Transport<std::string, InnerError>::Event;
  // An inner error can surface in two places, in a listener event and in the result of an incoming
  // upgrade. One event of each sort is queued, and both must come out wrapped.
  inner->events.push_back(InnerEvent(InnerEvent::ListenerError{ListenerId{4}, InnerError{"accept failed"}}));
  inner->events.push_back(InnerEvent(InnerEvent::Incoming{
      ListenerId{4}, ready_future(tl::expected<std::string, InnerError>(tl::unexpected(InnerError{"upgrade failed"}))),
      addr("/ip4/127.0.0.1/tcp/1"), addr("/ip4/127.0.0.1/tcp/2")}));
  CountingWaker waker;
  Context cx = waker.context();
  using Event = Transport<std::string, DnsTransportError<InnerError>>::Event;

  auto error = transport->poll(cx);
  ASSERT_TRUE(error.is_ready());
  auto& listener_error = std::get<Event::ListenerError>(error->value);
  EXPECT_EQ(listener_error.listener_id, ListenerId{4});
  EXPECT_EQ(listener_error.error.debug(), "Transport(InnerError(accept failed))");

  auto incoming = transport->poll(cx);
  ASSERT_TRUE(incoming.is_ready());
  auto& accepted = std::get<Event::Incoming>(incoming->value);
  EXPECT_EQ(accepted.send_back_addr, addr("/ip4/127.0.0.1/tcp/2"));
  // The upgrade's error is not known when the event passes through, so the wrapping has to happen
  // when this future completes.
  auto upgraded = accepted.upgrade->poll(cx);
  ASSERT_TRUE(upgraded.is_ready());
  EXPECT_EQ(upgraded->error().kind(), Kind::Transport);
  EXPECT_TRUE(transport->poll(cx).is_pending());
}

}  // namespace
}  // namespace corvetail::p2p
