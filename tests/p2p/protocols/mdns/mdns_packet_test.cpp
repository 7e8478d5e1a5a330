/*
 * Checks the mDNS packet code in both directions, without sockets or a clock. The first part
 * compares what the builders write with exact bytes, limits and packet counts, and reads answers
 * back through the parser. The second part feeds the parser datagrams made by hand, where a result
 * has three levels: a decoder error, a valid message that does not concern us, or a query,
 * response or service discovery. The last part turns a response into discovered entries, which
 * depend on the sender's address and on the local peer id.
 */
#include "p2p/protocols/mdns/mdns_packet.hpp"

#include <gtest/gtest.h>

#include <set>

#include "p2p/util/hex.hpp"
#include "tests/p2p/core/log_capture.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"
#include "tests/p2p/protocols/mdns/dns_wire.hpp"

namespace corvetail::p2p {
namespace {

using testing::DnsWire;
using namespace std::chrono_literals;

const SocketAddr kSender{proto::Ip4{{192, 168, 1, 7}}, 5353};

// Reads a big-endian field. The offset is not checked, so both bytes must lie inside the packet.
std::uint16_t u16_at(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

// For datagrams that must hold a packet we care about. Tests for errors or ignored messages call
// mdns_parse_packet directly, because this one dereferences both levels.
MdnsPacket parse(const Bytes& datagram) {
  auto parsed = mdns_parse_packet(datagram, kSender);
  EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_TRUE(parsed->has_value());
  return **parsed;
}

// Returns a reference into its argument, and callers often pass the temporary from parse(). They
// have to copy the result with `auto`, since a reference would dangle after the statement. Another
// kind of packet makes std::get throw.
const MdnsResponse& as_response(const MdnsPacket& packet) { return std::get<MdnsResponse>(packet); }

std::vector<Multiaddr> addresses(std::size_t count) {
  std::vector<Multiaddr> list;
  // Ports count up from 1000, so the first and last port of a packet show where a list was split.
  for (std::size_t i = 0; i < count; ++i) list.push_back(addr("/ip4/10.0.0.1/tcp/" + std::to_string(1000 + i)));
  return list;
}

// ---- what we send ----

TEST(MdnsPacket, QueryBytes) {
  // Id, zero flags, one question and three zero counts, then the 19-byte service name, type 12
  // (PTR) and class 1 (IN).
  EXPECT_EQ(hex_encode(mdns_encode_query(0x1234)),
            "123400000001000000000000065f6372767433045f756470056c6f63616c00000c0001");
  EXPECT_EQ(mdns_build_query().size(), 35u);
}

TEST(MdnsPacket, ServiceDiscoveryResponseBytes) {
  Bytes packet = mdns_build_service_discovery_response(0xBEEF, 360s);
  // Flags 0x8400 mark an authoritative response with one answer. The TTL 0x168 is 360, and the
  // data length 0x13 is 19, the service name in full. The size adds up as 12 + 30 + 4 + 4 + 2 + 19
  // = 71.
  EXPECT_EQ(hex_encode(packet),
            "beef84000000000100000000"
            "095f7365727669636573075f646e732d7364045f756470056c6f63616c00"
            "000c8001"
            "00000168"
            "0013065f6372767433045f756470056c6f63616c00");
  EXPECT_EQ(packet.size(), 71u);
}

TEST(MdnsPacket, TtlIsWholeSecondsRoundedUpAndCapped) {
  // Any started second counts as a whole one, so 1 ns gives 1, while zero stays 0. Values from
  // 2^32 seconds on stop at the largest 32-bit number, and Duration::max() checks that rounding up
  // does not overflow on the way.
  struct Case {
    Duration ttl;
    std::uint32_t secs;
  } cases[] = {{0s, 0}, {360s, 360}, {1200ms, 2}, {4200ms, 5}, {1ns, 1},
               {std::chrono::seconds(std::uint64_t{1} << 32), 4294967295u},
               {Duration::max(), 4294967295u}};
  for (const auto& c : cases) EXPECT_EQ(mdns_ttl_secs(c.ttl), c.secs) << c.ttl.count();
}

TEST(MdnsPacket, PeerNamesAreOneRandomLabelOf32To63Characters) {
  std::set<Bytes> seen;
  for (int i = 0; i < 200; ++i) {
    Bytes name = mdns_peer_name();
    ASSERT_GE(name[0], 32);
    ASSERT_LE(name[0], 63);
    // The length byte, the label and the root byte. 63 is the longest label DNS allows, since the
    // two top bits of a length byte are reserved.
    ASSERT_EQ(name.size(), name[0] + 2u);
    EXPECT_EQ(name.back(), 0);
    // The range leaves out the length byte at the front and the root byte at the end.
    for (std::size_t j = 1; j + 1 < name.size(); ++j) EXPECT_TRUE(std::isalnum(name[j])) << int(name[j]);
    seen.insert(name);
  }
  // Names are meant to be random, so repeats among 200 are practically impossible; the margin only
  // keeps the check from being strict about it.
  EXPECT_GT(seen.size(), 190u);
}

TEST(MdnsPacket, TxtRecordLayoutAndLimits) {
  // Already in wire form, a label of three bytes and the root, because the record writer takes the
  // owner name as it is.
  const Bytes peer_name = {3, 'a', 'b', 'c', 0};
  Bytes out;
  // After the 5-byte owner come type, class, TTL and data length, so the string's length byte sits
  // at offset 15 and its text at 16. For this text of 20 characters (0x14) the data length is 21
  // (0x15).
  ASSERT_TRUE(mdns_append_txt_record(out, peer_name, 360, "dnsaddr=/ip4/1.2.3.4"));
  EXPECT_EQ(hex_encode(out), "0361626300" "0010" "8001" "00000168" "0015" "14" + hex_encode(as_bytes("dnsaddr=/ip4/1.2.3.4")));

  Bytes longest;
  // 255 is the most that a one-byte string length can state. The record length at offset 13 counts
  // that byte too, hence 256.
  ASSERT_TRUE(mdns_append_txt_record(longest, peer_name, 1, std::string(255, 'x')));
  EXPECT_EQ(u16_at(longest, 13), 256);
  EXPECT_EQ(longest[15], 255);

  // Shared by all the refused calls below, so that a single check at the end covers them.
  Bytes refused;
  EXPECT_EQ(mdns_append_txt_record(refused, peer_name, 1, std::string(256, 'x')).error(),
            MdnsResponseError::TxtRecordTooLong);
  EXPECT_EQ(mdns_append_txt_record(refused, peer_name, 1, "dnsaddr=/dns4/caf\xc3\xa9").error(),
            MdnsResponseError::NonAsciiMultiaddr);
  // A blank makes the quoted form, which the reading side takes apart again.
  Bytes quoted;
  // The five characters a, blank, quote, b, backslash grow to nine: two enclosing quotes and a
  // backslash before the inner quote and the inner backslash.
  ASSERT_TRUE(mdns_append_txt_record(quoted, peer_name, 1, "a \"b\\"));
  EXPECT_EQ(std::string(quoted.begin() + 16, quoted.end()), "\"a \\\"b\\\\\"");
  EXPECT_EQ(quoted[15], quoted.size() - 16);
  // A quoted form beyond one character-string is refused like a long value.
  EXPECT_EQ(mdns_append_txt_record(refused, peer_name, 1, std::string(130, '\\') + " ").error(),
            MdnsResponseError::TxtRecordTooLong);
  // A refused value must leave the buffer untouched, not half a record. The last one has only 131
  // characters, but quoting makes it 2 * 130 + 1 + 2 = 263.
  EXPECT_TRUE(refused.empty());
}

TEST(MdnsPacket, QueryResponsePacking) {
  const PeerId local = PeerId::random();
  // A packet takes 29 TXT records at most, so 59 addresses split into 29, 29 and 1. No address at
  // all still gives one packet, with the PTR answer and no TXT record.
  struct Case {
    std::size_t addresses;
    std::vector<std::uint16_t> records_per_packet;
  } cases[] = {{0, {0}}, {1, {1}}, {29, {29}}, {30, {29, 1}}, {58, {29, 29}}, {59, {29, 29, 1}}};
  for (const auto& c : cases) {
    auto packets = mdns_build_query_response(0x4242, local, addresses(c.addresses), 360s);
    ASSERT_EQ(packets.size(), c.records_per_packet.size()) << c.addresses;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const Bytes& packet = packets[i];
      EXPECT_EQ(u16_at(packet, 0), 0x4242);
      EXPECT_EQ(u16_at(packet, 2), 0x8400);
      EXPECT_EQ(u16_at(packet, 4), 0);
      EXPECT_EQ(u16_at(packet, 6), 1);
      // Offset 10 is the additional count: the addresses travel as additional records, and the one
      // answer at offset 6 is the PTR that names them.
      EXPECT_EQ(u16_at(packet, 10), c.records_per_packet[i]);
      auto parsed = parse(packet);
      // Without TXT records the parser reports no peer at all, so peers[0] may only be read after
      // the check.
      std::size_t announced = as_response(parsed).peers.empty() ? 0 : as_response(parsed).peers[0].addresses.size();
      EXPECT_EQ(announced, c.records_per_packet[i]);
    }
  }
}

TEST(MdnsPacket, QueryResponseSharesOnePeerNameAndTtl) {
  const PeerId local = PeerId::random();
  auto first = mdns_build_query_response(1, local, addresses(30), 1200ms);
  auto second = mdns_build_query_response(1, local, addresses(1), 1200ms);
  // Answer: 12 header + 19 name + type, class + TTL at 35 + length at 39 + peer name at 41.
  auto peer_name = [](const Bytes& packet) { return Bytes(packet.begin() + 41, packet.begin() + 41 + u16_at(packet, 39)); };
  // Every packet of one answer must carry the same peer name. The next call draws a new one, even
  // for the same peer and id.
  EXPECT_EQ(peer_name(first[0]), peer_name(first[1]));
  EXPECT_NE(peer_name(first[0]), peer_name(second[0]));
  for (const auto& packet : first) {
    // Two halves of the 32-bit TTL; 1200 ms have been rounded up to 2 seconds.
    EXPECT_EQ(u16_at(packet, 35) << 16 | u16_at(packet, 37), 2);
    auto response = as_response(parse(packet));
    ASSERT_EQ(response.peers.size(), 1u);
    EXPECT_EQ(response.peers[0].id, local);
    EXPECT_EQ(response.peers[0].ttl, 2u);
  }
  auto announced = as_response(parse(first[0])).peers[0].addresses;
  EXPECT_EQ(announced.front(), addr("/ip4/10.0.0.1/tcp/1000"));
  // The 29th address, 1000 + 28, closes the first packet; the one with port 1029 is in the second.
  EXPECT_EQ(announced.back(), addr("/ip4/10.0.0.1/tcp/1028"));
}

TEST(MdnsPacket, UnwritableAddressesAreLeftOutWithAWarning) {
  testing::LogCapture log;
  const PeerId local = PeerId::random();
  // With "dnsaddr=" in front the first address has 8 + 6 + 200 + 6 = 220 characters, and "/p2p/"
  // with the peer id takes it beyond 255. The second one fits and must still be announced.
  std::vector<Multiaddr> listen = {addr("/dns4/" + std::string(200, 'a') + "/tcp/1"), addr("/ip4/10.0.0.2/tcp/2")};
  auto packets = mdns_build_query_response(7, local, listen, 360s);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(u16_at(packets[0], 10), 1);
  auto warnings = log.lines_with("Excluding address from response: TxtRecordTooLong");
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with start 0 can match only at the beginning, so this checks that the line starts with
  // its level.
  EXPECT_EQ(warnings[0].rfind("warning", 0), 0u);

  auto nothing_left = mdns_build_query_response(7, local, {listen[0]}, 360s);
  ASSERT_EQ(nothing_left.size(), 1u);
  // Leaving out the only address does not suppress the answer; it goes out with no additional
  // records.
  EXPECT_EQ(u16_at(nothing_left[0], 10), 0);
}

// ---- what we receive ----

TEST(MdnsPacket, QuestionsDecideTheKind) {
  // `kind` is compared with the index of the packet variant, so reordering its alternatives breaks
  // these cases. The service name wins over the meta name wherever it stands among the questions,
  // the meta query is accepted with type 255 (ANY) too, and a message with questions is judged by
  // them even if its flags say response.
  struct Case {
    const char* what;
    Bytes datagram;
    int kind;  // 0 query, 2 service discovery, -1 nothing
  } cases[] = {
      {"service query", DnsWire().header(9, 0, 1, 0, 0, 0).question("_crvt3._udp.local").bytes, 0},
      {"both names", DnsWire().header(9, 0, 2, 0, 0, 0).question("_services._dns-sd._udp.local").question("_crvt3._udp.local").bytes, 0},
      {"meta query", DnsWire().header(9, 0, 1, 0, 0, 0).question("_services._dns-sd._udp.local", 255).bytes, 2},
      {"other service", DnsWire().header(9, 0, 1, 0, 0, 0).question("_other._udp.local").bytes, -1},
      {"letter case counts", DnsWire().header(9, 0, 1, 0, 0, 0).question("_CRVT3._udp.local").bytes, -1},
      {"response repeating its question", DnsWire().header(9, 0x8400, 1, 0, 0, 0).question("_crvt3._udp.local").bytes, 0},
  };
  for (const auto& c : cases) {
    auto parsed = mdns_parse_packet(c.datagram, kSender);
    ASSERT_TRUE(parsed) << c.what;
    if (c.kind < 0) {
      // Such a message is valid but not for us: parsing succeeds and the optional inside is empty.
      EXPECT_FALSE(parsed->has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(parsed->has_value()) << c.what;
    EXPECT_EQ(static_cast<int>((*parsed)->index()), c.kind) << c.what;
    std::uint16_t id = c.kind == 0 ? std::get<MdnsQuery>(**parsed).query_id
                                   : std::get<MdnsServiceDiscovery>(**parsed).query_id;
    EXPECT_EQ(id, 9) << c.what;
  }
}

TEST(MdnsPacket, EmptyMessageIsAResponseWithoutPeers) {
  // With no question the message counts as a response, although its flags are 0.
  auto response = as_response(parse(DnsWire().header(0, 0, 0, 0, 0, 0).bytes));
  EXPECT_TRUE(response.peers.empty());
  EXPECT_EQ(response.from, kSender);
}

// Six TXT records follow one PTR answer that names "PeerName". The first string with a usable
// address and peer id fixes the peer, here x, and strings with another id are then passed over.
TEST(MdnsPacket, ResponseTxtStrings) {
  const PeerId x = PeerId::random();
  const PeerId y = PeerId::random();
  const std::string ax = "dnsaddr=/ip4/10.0.0.5/tcp/4001/p2p/" + x.to_base58();
  const std::string bx = "dnsaddr=/ip4/10.0.0.5/udp/4001/quic-v1/p2p/" + x.to_base58();
  const std::string ay = "dnsaddr=/ip4/10.0.0.6/tcp/1/p2p/" + y.to_base58();
  auto response = as_response(parse(DnsWire()
                                        .header(0, 0x8400, 0, 1, 0, 6)
                                        .ptr("_crvt3._udp.local", 77, "PeerName")
                                        .txt("peername", {ay.substr(0, 5), "\"" + ax + "\""})  // case of owner ignored
                                        .txt("PeerName", {"\"" + bx})                         // leading quote only
                                        .txt("PeerName", {ay, bx})                            // other id after x: skipped
                                        .txt("PeerName", {"DNSADDR=/ip4/1.1.1.1/tcp/1/p2p/" + x.to_base58()})
                                        .txt("PeerName", {"dnsaddr=/ip4/1.1.1.1/tcp/1", "dnsaddr=not an address"})
                                        .txt("Other", {"dnsaddr=/ip4/9.9.9.9/tcp/9/p2p/" + x.to_base58()})
                                        .bytes));
  // Only two addresses survive. The cut "dnsad", the upper-case prefix, the address without a peer
  // id and the text that is no address are skipped, the second copy of bx adds nothing, and the
  // record of "Other" belongs to no answer.
  ASSERT_EQ(response.peers.size(), 1u);
  EXPECT_EQ(response.peers[0].id, x);
  // The TTL is that of the PTR answer; the TXT records say 120.
  EXPECT_EQ(response.peers[0].ttl, 77u);
  EXPECT_EQ(response.peers[0].addresses,
            (std::vector<Multiaddr>{addr("/ip4/10.0.0.5/tcp/4001"), addr("/ip4/10.0.0.5/udp/4001/quic-v1")}));
}

TEST(MdnsPacket, AnswersOfOtherNamesOrTypesAreSkipped) {
  const PeerId x = PeerId::random();
  const std::string entry = "dnsaddr=/ip4/10.0.0.5/tcp/4001/p2p/" + x.to_base58();
  // The TXT record of "peer" is well formed, but only a PTR answer under the exact service name
  // could lead to it. The first PTR differs in letter case, the second is for another service, and
  // the third answer has the right owner but is a TXT record.
  auto response = as_response(parse(DnsWire()
                                        .header(0, 0x8400, 0, 3, 0, 1)
                                        .ptr("_CRVT3._udp.local", 1, "peer")
                                        .ptr("_other._udp.local", 1, "peer")
                                        .txt("_crvt3._udp.local", {entry})
                                        .txt("peer", {entry})
                                        .bytes));
  EXPECT_TRUE(response.peers.empty());
}

TEST(MdnsPacket, CompressedNamesAreFollowed) {
  const PeerId x = PeerId::random();
  const std::string entry = "dnsaddr=/ip4/10.0.0.5/tcp/4001/p2p/" + x.to_base58();
  DnsWire wire;
  wire.header(0, 0x8400, 0, 1, 0, 1);
  // Answer owner at 12, written in full; its PTR target "peer" + pointer to "local" (offset 24).
  wire.name("_crvt3._udp.local").u16(12).u16(1).u32(120).u16(7).u8(4).raw("peer").pointer(24);
  // Header, owner name, then 10 bytes of type, class, TTL and data length: the target starts at
  // 41. The TXT owner points there and meets a second pointer at its end, so resolving it takes
  // two jumps.
  const std::uint16_t target_offset = 12 + 19 + 10;
  // The TXT owner is a pointer to the PTR target.
  wire.pointer(target_offset).u16(16).u16(0x8001).u32(120).u16(static_cast<std::uint16_t>(entry.size() + 1));
  // The single string of the record; the data length written before it is one larger because of
  // this length byte.
  wire.u8(static_cast<std::uint8_t>(entry.size())).raw(entry);
  auto response = as_response(parse(wire.bytes));
  ASSERT_EQ(response.peers.size(), 1u);
  EXPECT_EQ(response.peers[0].addresses, std::vector<Multiaddr>{addr("/ip4/10.0.0.5/tcp/4001")});
}

TEST(MdnsPacket, MalformedDatagramsAreDecoderErrors) {
  // Puts the given name bytes at offset 12, right after the header, and completes the question
  // with type and class, so that only the name can be at fault. A pointer to 12 therefore leads
  // back to the name itself.
  auto with_question = [](const Bytes& name_bytes) {
    DnsWire wire;
    wire.header(0, 0, 1, 0, 0, 0);
    append(wire.bytes, name_bytes);
    wire.u16(12).u16(1);
    return wire.bytes;
  };
  // Each datagram breaks one rule. Four labels of 63 take 4 * 64 + 1 = 257 bytes, over the limit
  // of 255 for a name. The two PTR cases state 2 and 4 bytes for a target that takes 3, so the
  // data must match the name exactly in both directions.
  struct Case {
    const char* what;
    Bytes datagram;
  } cases[] = {
      {"empty", {}},
      {"short header", Bytes(11, 0)},
      {"question count beyond the end", DnsWire().header(0, 0, 1, 0, 0, 0).bytes},
      {"question without type", DnsWire().header(0, 0, 1, 0, 0, 0).name("a").bytes},
      {"label beyond the end", DnsWire().header(0, 0, 1, 0, 0, 0).u8(10).raw("abc").bytes},
      {"pointer to itself", with_question(DnsWire().pointer(12).bytes)},
      {"pointer forwards", with_question(DnsWire().pointer(40).u8(0).bytes)},
      {"pointer loop", with_question(DnsWire().u8(1).raw("a").pointer(12).bytes)},
      {"pointer cut short", DnsWire().header(0, 0, 1, 0, 0, 0).u8(0xC0).bytes},
      {"extended label type", with_question(DnsWire().u8(0x41).raw("a").u8(0).bytes)},
      {"name longer than 255 bytes", with_question(DnsWire().name(std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                                                  std::string(63, 'c') + "." + std::string(63, 'd')).bytes)},
      {"record data beyond the end", DnsWire().header(0, 0, 0, 1, 0, 0).name("a").u16(1).u16(1).u32(0).u16(4).u8(1).bytes},
      {"TXT string past its record", DnsWire().header(0, 0, 0, 1, 0, 0).name("a").u16(16).u16(1).u32(0).u16(2).u8(5).u8('x').bytes},
      {"PTR shorter than its target", DnsWire().header(0, 0, 0, 1, 0, 0).name("a").u16(12).u16(1).u32(0).u16(2).u8(1).u8('b').u8(0).bytes},
      {"PTR longer than its target", DnsWire().header(0, 0, 0, 1, 0, 0).name("a").u16(12).u16(1).u32(0).u16(4).u8(1).u8('b').u8(0).u8(0).bytes},
      {"additional count beyond the end", DnsWire().header(0, 0, 0, 0, 0, 1).bytes},
  };
  // Looks at the outer result: these must be errors, not messages that were read and ignored.
  for (const auto& c : cases) EXPECT_FALSE(mdns_parse_packet(c.datagram, kSender).has_value()) << c.what;
}

TEST(MdnsPacket, ChainOfBackwardPointersIsFine) {
  DnsWire wire;
  wire.header(0, 0, 2, 0, 0, 0);
  // The question takes 7 bytes of name and 4 of type and class, so the next one starts at 12 + 11
  // = 23.
  wire.question("local");                                   // "local" at 12
  wire.u8(4).raw("_udp").pointer(12).u16(12).u16(1);        // "_udp.local" at 23
  auto packet = mdns_parse_packet(wire.bytes, kSender);
  ASSERT_TRUE(packet);
  // Both names were read, but neither is the service name, so there is no packet and no error.
  EXPECT_FALSE(packet->has_value());

  DnsWire chained;
  chained.header(0, 0, 3, 0, 0, 0);
  chained.question("local");                                      // at 12
  chained.u8(4).raw("_udp").pointer(12).u16(12).u16(1);           // at 23
  // Two jumps, to 23 and from there to 12. Each pointer leads to an earlier offset, which is what
  // keeps such a chain finite.
  chained.u8(6).raw("_crvt3").pointer(23).u16(12).u16(1);         // "_crvt3._udp.local"
  auto query = mdns_parse_packet(chained.bytes, kSender);
  ASSERT_TRUE(query && query->has_value());
  EXPECT_TRUE(std::holds_alternative<MdnsQuery>(**query));
}

// ---- turning a response into entries ----

TEST(MdnsPacket, ExtractTranslatesToTheSenderAndAddsThePeer) {
  const PeerId local = PeerId::random();
  const PeerId x = PeerId::random();
  const Instant now{};
  // Peer x announces five addresses. The first three start with an IP or DNS part that the
  // sender's IP can replace; "/tcp/5" and "/p2p-circuit" have none and are dropped.
  MdnsResponse response{kSender,
                        {MdnsPeer{x,
                                  {addr("/ip4/10.0.0.5/tcp/4001"), addr("/ip6/fe80::1/udp/4001/quic-v1"),
                                   addr("/dns4/host.example/tcp/1"), addr("/tcp/5"), addr("/p2p-circuit")},
                                  120},
                         MdnsPeer{local, {addr("/ip4/10.0.0.9/tcp/1")}, 120}}};
  auto entries = mdns_extract_discovered(response, now, local);
  ASSERT_EQ(entries.size(), 3u);
  const std::string suffix = "/p2p/" + x.to_base58();
  EXPECT_EQ(entries[0].address, addr("/ip4/192.168.1.7/tcp/4001" + suffix));
  // The replacement also crosses families: an IPv6 address becomes the sender's IPv4 one, and so
  // does the DNS name below.
  EXPECT_EQ(entries[1].address, addr("/ip4/192.168.1.7/udp/4001/quic-v1" + suffix));
  EXPECT_EQ(entries[2].address, addr("/ip4/192.168.1.7/tcp/1" + suffix));
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.peer, x);
    // The TTL of 120 is in seconds and counts from the `now` passed in, not from a clock read
    // inside.
    EXPECT_EQ(entry.expiration, now + 120s);
  }
}

TEST(MdnsPacket, OwnAnnouncementsYieldNothing) {
  const PeerId local = PeerId::random();
  auto packets = mdns_build_query_response(1, local, addresses(3), 360s);
  auto response = as_response(parse(packets[0]));
  // The parser still reports our own peer; it is the extraction step that leaves it out.
  EXPECT_EQ(response.peers.size(), 1u);
  EXPECT_TRUE(mdns_extract_discovered(response, Instant{}, local).empty());
  // The same response gives all three entries to a different local id, so the empty result above
  // comes from the id alone.
  EXPECT_EQ(mdns_extract_discovered(response, Instant{}, PeerId::random()).size(), 3u);
}

}  // namespace
}  // namespace corvetail::p2p
