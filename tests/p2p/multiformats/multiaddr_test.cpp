/*
 * Converts network addresses between slash-separated text and their compact binary form, and edits
 * them component by component. Text and bytes are checked against each other in both directions,
 * followed by tables of refused input for each parser. The later tests treat an address as a
 * sequence of protocols: iterating, pushing, popping, replacing and slicing. Those edits have to
 * leave other copies and the source address as they were, and an empty address is a valid value
 * throughout.
 */
#include "p2p/multiformats/multiaddr.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <vector>

#include "p2p/identity/keypair.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/util/hex.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p {
namespace {

// Parses the published id by default, for tests that need a peer but do not care which one.
PeerId peer(const char* text = kVectorPeerText) { return PeerId::from_str(text).value(); }

// One address in both notations; the test converts each into the other.
struct Form {
  std::string text;
  std::string hex;
};

// Each component is a varint code followed by its value. Ports are two big-endian bytes, so tcp 80
// is 06 0050. Names and peer ids have a length first: example.com is preceded by 0b (11), a peer
// id by 26 (38). Codes above 127 take two bytes, such as a5 03 for p2p (0x25 + 3 * 128 = 421).
TEST(Multiaddr, TextAndBytesOfEveryProtocol) {
  const Form forms[] = {
      {"/ip4/127.0.0.1/tcp/80", "047f000001060050"},
      {"/ip4/192.168.2.1/tcp/3128", "04c0a80201060c38"},
      {"/ip4/127.0.0.1/udp/1234", "047f000001910204d2"},
      {"/ip6/::1/tcp/4001", "2900000000000000000000000000000001060fa1"},
      {"/ip6/2001:db8::1/udp/4001/quic-v1", "2920010db800000000000000000000000191020fa1cd03"},
      {"/ip4/1.2.3.4/udp/4001/quic", "040102030491020fa1cc03"},
      {"/dns/example.com/tcp/443", "350b6578616d706c652e636f6d0601bb"},
      {"/dns4/example.com/tcp/443", "360b6578616d706c652e636f6d0601bb"},
      {"/dns6/example.com/tcp/443", "370b6578616d706c652e636f6d0601bb"},
      {"/dnsaddr/example.com", "380b6578616d706c652e636f6d"},
      {"/ip4/10.0.0.2/tcp/4001/ws", "040a000002060fa1dd03"},
      {"/ip4/10.0.0.2/tcp/443/tls/wss", "040a0000020601bbc003de03"},
      {std::string("/p2p/") + kVectorPeerText, std::string("a50326") + kVectorPeerBytesHex},
      {std::string("/ip4/1.2.3.4/tcp/1/p2p/") + kVectorPeerText + "/p2p-circuit",
       std::string("0401020304060001a50326") + kVectorPeerBytesHex + "a202"},
      {"", ""},
  };
  for (const Form& form : forms) {
    const Multiaddr parsed = addr(form.text);
    EXPECT_EQ(hex_encode(parsed.bytes()), form.hex) << form.text;
    const Multiaddr decoded = Multiaddr::from_bytes(hex_decode(form.hex).value()).value();
    EXPECT_EQ(decoded.to_string(), form.text) << form.hex;
    // Equality is checked between an address built from text and one built from bytes, so the
    // origin of a value must not matter.
    EXPECT_EQ(decoded, parsed);
  }
}

// Different spellings lead to one text form: IPv6 digits become lower case and the run of zeros is
// shortened to "::". A lone slash is the empty address, which prints as nothing.
TEST(Multiaddr, TextIsCanonical) {
  EXPECT_EQ(addr("/ip6/2001:DB8:0:0:0:0:0:1/tcp/1").to_string(), "/ip6/2001:db8::1/tcp/1");
  EXPECT_EQ(addr("/ip6/0:0:0:0:0:0:0:0/tcp/1").to_string(), "/ip6/::/tcp/1");
  EXPECT_EQ(addr("/").to_string(), "");
}

TEST(Multiaddr, RefusesBadText) {
  using Kind = MultiaddrError::Kind;
  struct Case {
    const char* text;
    Kind kind;
  };
  // The kind tells structure from content. A missing leading slash, an empty component name or a
  // missing value is a structural error, while a value that is present but unusable is a
  // ParsingError. So "/tcp" is InvalidProtocolString, but "/udp/", whose value is there and empty,
  // is ParsingError. "/tcp/8O" ends in the letter O, and "/p2p/2g" is base58 for one byte, too
  // short for a multihash.
  const Case cases[] = {
      {"ip4/1.2.3.4", Kind::InvalidMultiaddr},
      {"/foo/1", Kind::UnknownProtocolString},
      {"/ip4/1.2.3.4//tcp/1", Kind::InvalidProtocolString},
      {"/ip4/1.2.3.4/tcp/1/", Kind::InvalidProtocolString},
      {"/tcp", Kind::InvalidProtocolString},
      {"/ip4/256.0.0.1", Kind::ParsingError},
      {"/ip4/1.2.3", Kind::ParsingError},
      {"/ip4/::1", Kind::ParsingError},
      {"/ip6/1.2.3.4", Kind::ParsingError},
      {"/tcp/65536", Kind::ParsingError},
      {"/tcp/-1", Kind::ParsingError},
      {"/tcp/8O", Kind::ParsingError},
      {"/udp/", Kind::ParsingError},
      {"/dns4/", Kind::ParsingError},
      {"/p2p/0abc", Kind::ParsingError},
      {"/p2p/2g", Kind::ParsingError},
  };
  for (const Case& c : cases) {
    auto parsed = Multiaddr::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().kind, c.kind) << c.text << ": " << parsed.error().debug();
  }
}

TEST(Multiaddr, RefusesBadBytes) {
  using Kind = MultiaddrError::Kind;
  struct Case {
    const char* hex;
    Kind kind;
  };
  // Truncation has two kinds. If a value is shorter than promised, as in 35 05 with four bytes
  // after it, the result is DataLessThanLen. If the varint itself is unfinished or not minimal, it
  // is InvalidUvar. Values that are complete but unacceptable are ParsingError, among them a name
  // with a slash, which would split into two parts in the text form.
  const Case cases[] = {
      {"047f0000", Kind::DataLessThanLen},
      {"0601", Kind::DataLessThanLen},
      {"350568656c6c", Kind::DataLessThanLen},
      {"a503ff", Kind::InvalidUvar},
      {"ff", Kind::InvalidUvar},
      {"8000", Kind::InvalidUvar},
      {"07", Kind::UnknownProtocolId},
      {"047f000001" "07", Kind::UnknownProtocolId},
      {"3500", Kind::ParsingError},        // empty name
      {"3503612f62", Kind::ParsingError},  // "a/b"
      {"3502c328", Kind::ParsingError},    // not UTF-8
      {"a503051103010203", Kind::ParsingError},  // multihash code 0x11
      {"a50303000000", Kind::ParsingError},      // bytes after the digest
  };
  for (const Case& c : cases) {
    auto decoded = Multiaddr::from_bytes(hex_decode(c.hex).value());
    ASSERT_FALSE(decoded.has_value()) << c.hex;
    EXPECT_EQ(decoded.error().kind, c.kind) << c.hex << ": " << decoded.error().debug();
  }
}

TEST(Multiaddr, IteratesComponentsInOrder) {
  const Multiaddr address = addr(std::string("/ip4/1.2.3.4/udp/4001/quic-v1/p2p/") + kVectorPeerText);
  // Copies the components out through the iterators, so that order and values can be compared as a
  // whole.
  std::vector<Protocol> components(address.begin(), address.end());
  const std::vector<Protocol> expected{proto::Ip4{{1, 2, 3, 4}}, proto::Udp{4001}, proto::QuicV1{},
                                       proto::P2p{peer()}};
  EXPECT_EQ(components, expected);
  EXPECT_EQ(address.size(), 4u);
  EXPECT_EQ(protocol_name(components[2]), "quic-v1");
  EXPECT_EQ(protocol_code(components[3]), 0x01a5u);
  EXPECT_EQ(to_string(components[1]), "/udp/4001");
  EXPECT_EQ(Multiaddr().size(), 0u);
  EXPECT_EQ(Multiaddr().begin(), Multiaddr().end());
}

// push and pop change the address in place, at its end. pop returns the removed component, and on
// an empty address it returns nullopt, so a loop can use it as its stop condition.
TEST(Multiaddr, PushAndPop) {
  Multiaddr address = addr("/ip4/1.2.3.4");
  const Multiaddr copy = address;
  address.push(proto::Tcp{80});
  EXPECT_EQ(address.to_string(), "/ip4/1.2.3.4/tcp/80");
  EXPECT_EQ(copy.to_string(), "/ip4/1.2.3.4");  // copies share bytes, never changes

  EXPECT_EQ(address.pop(), Protocol(proto::Tcp{80}));
  EXPECT_EQ(address.pop(), Protocol(proto::Ip4{{1, 2, 3, 4}}));
  EXPECT_TRUE(address.empty());
  EXPECT_EQ(address.pop(), std::nullopt);
}

// Adding a peer id has three results. It is appended if the last component is not a peer id,
// nothing changes if the same id is already last, and a different id at the end is an error that
// hands back the unchanged address.
TEST(Multiaddr, WithP2p) {
  const Multiaddr base = addr("/ip4/1.2.3.4/tcp/1");
  const PeerId mine = peer();
  const PeerId other = PeerId::random();

  auto appended = base.with_p2p(mine);
  ASSERT_TRUE(appended.has_value());
  EXPECT_EQ(appended->to_string(), std::string("/ip4/1.2.3.4/tcp/1/p2p/") + kVectorPeerText);

  auto same = appended->with_p2p(mine);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, *appended);

  auto refused = appended->with_p2p(other);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), *appended);

  // Only a final /p2p counts: a relay's id before the circuit does not.
  const Multiaddr relayed = appended->with(proto::P2pCircuit{});
  // The last component is now the circuit, so the other peer is appended as the destination behind
  // the relay.
  EXPECT_EQ(relayed.with_p2p(other).value(), relayed.with(proto::P2p{other}));
}

// Indexes count components from 0, not bytes. replace returns a new address and gives nullopt for
// an index past the end, here 3 in an address of three components.
TEST(Multiaddr, ReplaceAndSlices) {
  const Multiaddr address = addr("/dns4/example.com/tcp/4001/p2p-circuit");
  EXPECT_EQ(address.replace(0, proto::Ip4{{10, 0, 0, 1}})->to_string(), "/ip4/10.0.0.1/tcp/4001/p2p-circuit");
  EXPECT_EQ(address.replace(2, proto::Ws{})->to_string(), "/dns4/example.com/tcp/4001/ws");
  EXPECT_EQ(address.replace(3, proto::Ws{}), std::nullopt);

  // Both slices leave out the component at the index itself. That is why before(1) and after(0)
  // join to the whole address, while before(1) and after(1) would lose the tcp part. An index past
  // the end, such as 9, gives the full address.
  EXPECT_EQ(address.components_before(1).to_string(), "/dns4/example.com");
  EXPECT_EQ(address.components_after(1).to_string(), "/p2p-circuit");
  EXPECT_EQ(address.components_before(0), Multiaddr());
  EXPECT_EQ(address.components_after(2), Multiaddr());
  EXPECT_EQ(address.components_before(9), address);

  EXPECT_EQ(address.components_before(1).concat(address.components_after(0)), address);
}

// The suffix may be the whole address or empty. A match in the middle does not count, and neither
// does a suffix longer than the address.
TEST(Multiaddr, EndsWith) {
  const Multiaddr address = addr("/ip4/1.2.3.4/tcp/1/p2p-circuit");
  EXPECT_TRUE(address.ends_with(addr("/p2p-circuit")));
  EXPECT_TRUE(address.ends_with(addr("/tcp/1/p2p-circuit")));
  EXPECT_TRUE(address.ends_with(address));
  EXPECT_TRUE(address.ends_with(Multiaddr()));
  EXPECT_TRUE(Multiaddr().ends_with(Multiaddr()));
  EXPECT_FALSE(address.ends_with(addr("/tcp/1")));
  EXPECT_FALSE(addr("/p2p-circuit").ends_with(address));
}

TEST(Multiaddr, OrderedByBytes) {
  // 0x04 (ip4) sorts before 0x29 (ip6); a prefix sorts before what extends it.
  EXPECT_LT(addr("/ip4/9.9.9.9"), addr("/ip6/::"));
  EXPECT_LT(addr("/ip4/1.2.3.4"), addr("/ip4/1.2.3.4/tcp/1"));
  // The two addresses are parsed separately, so the hash has to depend on content and not on
  // shared storage.
  EXPECT_EQ(std::hash<Multiaddr>{}(addr("/tcp/1")), std::hash<Multiaddr>{}(addr("/tcp/1")));
  EXPECT_EQ(fmt::format("{}", addr("/tcp/1")), "/tcp/1");
}

}  // namespace
}  // namespace corvetail::p2p
