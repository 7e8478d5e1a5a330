/*
 * Hands ready-made resolver answers to the conversion functions, so no server or event loop is
 * needed. Address answers become a Single or Multiple outcome made of protocol components, while
 * TXT answers become a list of whole multiaddresses. The tests pin down order, error pass-through
 * and which TXT strings are skipped.
 */
#include "p2p/transports/dns/lookup.hpp"

#include <gtest/gtest.h>

#include "tests/p2p/core/log_capture.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p {
namespace {

Bytes text(std::string_view value) { return to_bytes(value); }

const proto::Ip4 kA{{192, 0, 2, 1}};
const proto::Ip4 kB{{192, 0, 2, 2}};
const proto::Ip6 kV6{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};

// Flattens both address shapes so tests can compare one list. An Addresses outcome would make
// std::get throw, which fails the test.
std::vector<Protocol> components_of(const LookupOutcome& outcome) {
  if (const auto* single = std::get_if<LookupOutcome::Single>(&outcome.value)) return {single->component};
  return std::get<LookupOutcome::Multiple>(outcome.value).components;
}

TEST(DnsLookup, AddressAnswers) {
  auto single = convert_ipv4_answer("a.test", std::vector<proto::Ip4>{kA});
  ASSERT_TRUE(single);
  EXPECT_TRUE(std::holds_alternative<LookupOutcome::Single>(single->value));
  EXPECT_EQ(components_of(*single), std::vector<Protocol>{kA});

  // Every address in answer order, duplicates kept.
  auto three = convert_ipv4_answer("a.test", std::vector<proto::Ip4>{kB, kA, kB});
  ASSERT_TRUE(three);
  EXPECT_EQ(components_of(*three), (std::vector<Protocol>{kB, kA, kB}));

  // /dns keeps each address's own family, in the resolver's order.
  auto mixed = convert_ip_answer("a.test", std::vector<IpAddress>{kV6, kA});
  ASSERT_TRUE(mixed);
  EXPECT_EQ(components_of(*mixed), (std::vector<Protocol>{kV6, kA}));

  auto v6 = convert_ipv6_answer("a.test", std::vector<proto::Ip6>{kV6});
  EXPECT_EQ(components_of(*v6), std::vector<Protocol>{kV6});
}

TEST(DnsLookup, FailuresPassThroughAndEmptyAnswersAreNoRecords) {
  // The resolver's own error must come back equal to what went in, not be turned into
  // NoRecordsFound.
  const ResolveError timeout{ResolveError::Kind::Resolver, "timeout"};
  EXPECT_EQ(convert_ipv4_answer("a.test", tl::unexpected(timeout)).error(), timeout);
  EXPECT_EQ(convert_txt_answer(tl::unexpected(timeout)).error(), timeout);
  EXPECT_EQ(convert_ip_answer("a.test", std::vector<IpAddress>{}).error().kind, ResolveError::Kind::NoRecordsFound);
  EXPECT_EQ(convert_ipv6_answer("a.test", std::vector<proto::Ip6>{}).error().kind, ResolveError::Kind::NoRecordsFound);
}

TEST(DnsLookup, TxtAnswers) {
  // Has to exist before the conversion runs, as the log lines are checked afterwards.
  testing::LogCapture log;
  std::vector<TxtRecord> records = {
      {text("dnsaddr=/ip4/192.0.2.1/tcp/4001"), text("dnsaddr=/ip4/192.0.2.9/tcp/9")},  // second string ignored
      {},                                                                               // no string: no log
      {text("DNSADDR=/ip4/192.0.2.2/tcp/1")},
      {text(" dnsaddr=/ip4/192.0.2.2/tcp/1")},
      {Bytes{'d', 'n', 's', 'a', 'd', 'd', 'r', '=', 0xff}},
      {text("dnsaddr=/nonsense/1")},
      {text("dnsaddr=/ip6/2001:db8::1/udp/1/quic-v1")},
  };
  auto outcome = convert_txt_answer(records);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<LookupOutcome::Addresses>(outcome->value).addresses,
            (std::vector<Multiaddr>{addr("/ip4/192.0.2.1/tcp/4001"), addr("/ip6/2001:db8::1/udp/1/quic-v1")}));
  auto invalid = log.lines_with("Invalid TXT record: ");
  // Of the seven records two give addresses and the empty one is silent, which leaves four logged:
  // wrong case, leading space, a byte that is not UTF-8, and an unknown protocol.
  ASSERT_EQ(invalid.size(), 4u);
  for (const auto& line : invalid) EXPECT_EQ(line.rfind("debug", 0), 0u) << line;
  // The prefix must match exactly, so the upper-case record and the one with a leading space both
  // count as lacking it.
  EXPECT_EQ(log.lines_with("Invalid TXT record: Missing `dnsaddr=` prefix.").size(), 2u);

  // Unlike an empty address answer, TXT records with nothing usable are still a success, with an
  // empty list.
  auto none = convert_txt_answer(std::vector<TxtRecord>{{}, {text("nope")}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(std::get<LookupOutcome::Addresses>(none->value).addresses.empty());
}

TEST(DnsLookup, DnsaddrEntries) {
  EXPECT_EQ(parse_dnsaddr_entry(text("dnsaddr=/ip4/1.2.3.4/tcp/1")).value(), addr("/ip4/1.2.3.4/tcp/1"));
  EXPECT_EQ(parse_dnsaddr_entry(text("dnsaddr")).error(), "Missing `dnsaddr=` prefix.");
  // The prefix is present, but the address after it lacks its leading slash.
  EXPECT_FALSE(parse_dnsaddr_entry(text("dnsaddr=ip4/1.2.3.4")).has_value());
  // 0xc3 opens a two-byte UTF-8 sequence that 0x28 cannot continue. Only the failure is checked,
  // since these bytes lack the prefix as well.
  EXPECT_FALSE(parse_dnsaddr_entry(Bytes{0xc3, 0x28}).has_value());
}

}  // namespace
}  // namespace corvetail::p2p
