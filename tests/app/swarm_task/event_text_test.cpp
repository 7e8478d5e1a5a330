// The small texts and verdicts of the event handling.
#include <gtest/gtest.h>

#include "app/program/log_text.hpp"
#include "app/state/media/message_view.hpp"
#include "app/swarm_task/connections/address_parts.hpp"
#include "app/swarm_task/messages/event_verdicts.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Codes 0 to 15 have their own text; 16 is the first one past the end and gets the fallback
// instead of reading beyond the known reasons.
TEST(RefusalReasonText, TheSixteenReasonsInOrder) {
  EXPECT_EQ(refusal_reason_text(0), "el chat no existe aquí o no tiene clave");
  EXPECT_EQ(refusal_reason_text(6), "cuerpo ilegible o que no abre");
  EXPECT_EQ(refusal_reason_text(11), "id ya usado por otro remitente");
  EXPECT_EQ(refusal_reason_text(15), "sello de fuera que no cuadra con su cabecera o su sobre");
  EXPECT_EQ(refusal_reason_text(16), "motivo desconocido");
}

// Both later arguments must equal the stored sender. With nothing stored the verdict is
// NeverStored even though those two agree with each other.
TEST(SenderMatches, OnlyTheStoredSenderSendingItsOwnSignalMatches) {
  const Bytes a(38, 1), b(38, 2);
  EXPECT_EQ(sender_matches(std::nullopt, a, a), SenderMatch::NeverStored);
  EXPECT_EQ(sender_matches(a, a, a), SenderMatch::Matches);
  // The odd one out is tried in each position, so a check that compared only one of them would
  // fail here.
  EXPECT_EQ(sender_matches(a, a, b), SenderMatch::Mismatch);
  EXPECT_EQ(sender_matches(a, b, a), SenderMatch::Mismatch);
}

TEST(LogText, CutsFallOnCharacterBoundaries) {
  // The limit counts bytes and is a maximum: the last text below has 9 bytes and is cut to 7, not
  // 8, to avoid half a character.
  EXPECT_EQ(truncate_utf8("abcdefghij", 8), "abcdefgh");
  EXPECT_EQ(truncate_utf8("abc", 8), "abc");
  EXPECT_EQ(truncate_utf8("abcdefgñ", 8), "abcdefg");  // 'ñ' is two bytes from byte 7
}

TEST(LogText, PeerIdShortKeepsHeadAndTail) {
  const auto peer = p2p::PeerId::random();
  const std::string text = peer.to_base58();
  const std::string shortened = peer_id_short(peer);
  // Eight characters, three dots and six characters make 17, so a longer id is needed for the
  // shortening not to lengthen it, and for head and tail not to overlap.
  ASSERT_GT(text.size(), 16u);
  EXPECT_EQ(shortened, text.substr(0, 8) + "..." + text.substr(text.size() - 6));
}

TEST(MessageViewTime, OutOfRangeTimesHaveNoText) {
  // A time the calendar cannot express gives an empty text instead of an error.
  EXPECT_EQ(local_time_of_day(INT64_MAX), "");
}

TEST(AddressHostPort, TheLastHostAndPortOfTheAddress) {
  struct Case {
    const char* address;
    // None when the address lacks an IP host or a port: a DNS name is not resolved, and an IP
    // alone is not enough.
    std::optional<AddressParts> parts;
  };
  // With two hosts in one address the later wins: the third case yields fe80::1, not 10.0.0.1.
  const Case cases[] = {
      {"/ip4/10.0.0.1/tcp/4001/p2p/12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA", AddressParts{"10.0.0.1", "tcp", 4001}},
      {"/ip4/10.0.0.1/udp/4001/quic-v1", AddressParts{"10.0.0.1", "udp", 4001}},
      {"/ip4/10.0.0.1/ip6/fe80::1/tcp/1", AddressParts{"fe80::1", "tcp", 1}},
      {"/dns4/example.org/tcp/443", std::nullopt},
      {"/ip4/10.0.0.1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto address = p2p::Multiaddr::parse(c.address);
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(address);
    EXPECT_EQ(address_host_port(*address), c.parts);
  }
}

}  // namespace
}  // namespace corvetail::app::swarm_task
