/*
 * Checks how a group message is sealed into a row and what a reader concludes once such a row is
 * changed. Two signatures are in play: an author block at the end of the encrypted body, judged by
 * check_author_block after opening, and a row seal on the outside, judged by verify_message_seal
 * without the group key. Tests take a genuine row, damage one part and expect a particular status.
 * Bodies that seal_group_row would not write go through row_with_body, which encrypts and seals
 * them again so that only the author check can object.
 */
#include "core/crypto/group_row_seal.hpp"

#include <gtest/gtest.h>

#include "p2p/identity/peer_id_keys.hpp"
#include "tests/core/crypto/group_row_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::group_key_of;
using testing::keypair_from_seed;
using testing::opened_body;
using testing::own_message;
using testing::peer_id_of;

// Members are built in declaration order and message takes its sender from identity, so identity
// has to stay above it. The fixed seeds give two different identities; other plays the stranger.
class GroupRowSeal : public ::testing::Test {
 protected:
  p2p::Keypair identity = keypair_from_seed(1);
  p2p::Keypair other = keypair_from_seed(2);
  GroupKeyBytes key = group_key_of(5);
  ChatMessage message = own_message(identity);

  // A failed seal is recorded without stopping the test; the caller then goes on with an empty
  // ChatMessage.
  ChatMessage sealed() {
    auto row = seal_group_row(message, key, identity, false);
    EXPECT_TRUE(row);
    return row ? *row : ChatMessage{};
  }
  // Derives the row's signing key again from the identity, the group id and the message id, so it
  // matches the key behind sealed() only while message keeps both ids. Neither may be empty, or
  // there is no key to return.
  p2p::Keypair writer() { return *derive_group_row_writer_key(identity, message.group_id, message.id); }
};

TEST_F(GroupRowSeal, SealedRowShape) {
  const ChatMessage row = sealed();
  const Bytes body = build_encrypted_body(message);
  EXPECT_TRUE(row.text.empty() && row.sender_name.empty() && row.media_key.empty() && row.hls_segment_keys.empty());
  // Nonce (12), plain body, a 38-byte field and the 103-byte author block, both with two bytes of
  // tag and length, then the cipher's 16-byte tag. A 50-byte body would give 12 + 50 + 40 + 105 +
  // 16 = 223.
  EXPECT_EQ(row.enc_body.size(), 12 + body.size() + 2 + 38 + 2 + 103 + 16);
  // One version byte, the 38-byte writer id and a 64-byte signature. The author block has the same
  // layout.
  EXPECT_EQ(row.seal.size(), 103u);
  EXPECT_EQ(row.seal[0], 0x01);
  EXPECT_TRUE(row.wire_sender.empty());
  EXPECT_EQ(row.sender_peer_id, peer_id_of(identity));
  EXPECT_EQ(row.media_size, message.media_size);
  EXPECT_EQ(verify_message_seal(row), SealCheck::Valid);
  const Bytes opened = opened_body(row, key);
  EXPECT_EQ(check_author_block(row, opened), SealStatus::signed_());
  EXPECT_TRUE(seal_matches_writer(row.seal, opened, SealStatus::signed_()));
  EXPECT_EQ(decode_encrypted_body(opened)->text, "hola");
}

TEST_F(GroupRowSeal, TwoSealsDifferInNonceOnly) {
  const ChatMessage first = sealed();
  const ChatMessage second = sealed();
  // The nonce is new for each seal, so equal text under an equal key still encrypts differently.
  // The writer id and the header digest must not follow the nonce.
  EXPECT_NE(first.enc_body, second.enc_body);
  EXPECT_EQ(writer_id_of_seal(first.seal), writer_id_of_seal(second.seal));
  EXPECT_EQ(group_row_header_digest(first), group_row_header_digest(second));
  EXPECT_EQ(writer_id_of_seal(first.seal), peer_id_of(writer()));
}

TEST_F(GroupRowSeal, RefusedMessages) {
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, which is why the stranger's
    // key pair comes in as an argument.
    void (*change)(ChatMessage&, const p2p::Keypair&);
    const char* reason;
  };
  const Case cases[] = {
      {"other sender", [](ChatMessage& m, const p2p::Keypair& o) { m.sender_peer_id = peer_id_of(o); },
       "only the own message is sealed"},
      {"empty id", [](ChatMessage& m, const p2p::Keypair&) { m.id.clear(); },
       "a writer key needs the group id and the message id"},
      {"empty group", [](ChatMessage& m, const p2p::Keypair&) { m.group_id.clear(); },
       "a writer key needs the group id and the message id"},
      {"empty segment", [](ChatMessage& m, const p2p::Keypair&) { m.hls_segment_cids.push_back(""); },
       "a segment content id is empty or holds a comma"},
      {"comma in segment", [](ChatMessage& m, const p2p::Keypair&) { m.hls_segment_cids[0] = "a,b"; },
       "a segment content id is empty or holds a comma"},
  };
  for (const Case& c : cases) {
    // A new copy per case keeps one change from leaking into the next.
    ChatMessage m = message;
    c.change(m, other);
    auto sealed = seal_group_row(m, key, identity, false);
    ASSERT_FALSE(sealed) << c.name;
    EXPECT_EQ(sealed.error().message, c.reason) << c.name;
  }
  EXPECT_FALSE(derive_group_row_writer_key(identity, "", "x"));
}

TEST_F(GroupRowSeal, TamperingIsCaught) {
  const ChatMessage row = sealed();
  ChatMessage changed_size = row;
  changed_size.media_size += 1;
  EXPECT_EQ(verify_message_seal(changed_size), SealCheck::Invalid);
  // The body comes from the untouched row, so it opens; the status shows that the author's
  // signature also covers the media size, which lies outside the body.
  EXPECT_EQ(check_author_block(changed_size, opened_body(row, key)), SealStatus::forged(ForgedReason::BadSignature));

  ChatMessage changed_body = row;
  // Byte 20 is past the 12-byte nonce, so this flips the ninth byte of ciphertext. The seal
  // notices it without the key, and decryption fails too.
  changed_body.enc_body[20] ^= 1;
  EXPECT_EQ(verify_message_seal(changed_body), SealCheck::Invalid);
  EXPECT_FALSE(open_with_group_key(key, changed_body.enc_body));

  struct SealCase {
    Bytes seal;
    SealCheck expected;
  };
  Bytes version_two = row.seal;
  version_two[0] = 0x02;
  Bytes long_seal = row.seal;
  long_seal.push_back(0);
  Bytes bad_signature = row.seal;
  // The signature fills bytes 39 to 102, so byte 80 leaves the version and the writer id as they
  // were.
  bad_signature[80] ^= 1;
  const SealCase seals[] = {
      {{}, SealCheck::Absent},
      {version_two, SealCheck::OtherVersion},
      {long_seal, SealCheck::Invalid},
      {Bytes(row.seal.begin(), row.seal.end() - 1), SealCheck::Invalid},
      {bad_signature, SealCheck::Invalid},
  };
  for (const SealCase& c : seals) {
    ChatMessage r = row;
    r.seal = c.seal;
    EXPECT_EQ(verify_message_seal(r), c.expected) << c.seal.size();
  }
  ChatMessage no_body = row;
  no_body.enc_body.clear();
  EXPECT_EQ(verify_message_seal(no_body), SealCheck::Invalid);
}

TEST_F(GroupRowSeal, SignedInputsCarryTheGroupLengthPrefixed) {
  const ChatMessage row = sealed();
  // A four-byte big-endian length of 2, then "ab". The prefix keeps neighbouring fields apart:
  // without it, "ab" before "c" would sign the same bytes as "a" before "bc".
  const Bytes group_part{0x00, 0x00, 0x00, 0x02, 0x61, 0x62};
  const Bytes seal_input = group_row_seal_input(row, peer_id_of(writer()));
  EXPECT_EQ(Bytes(seal_input.begin() + 25, seal_input.begin() + 31), group_part);  // tag, 0x00, 0x01
  const Bytes author_input = group_row_author_input(1, row, ByteView(row.enc_body).first(12), row.sender_peer_id, {});
  EXPECT_EQ(Bytes(author_input.begin() + 27, author_input.begin() + 33), group_part);  // tag, 0x00, version
}

// Bodies the sealing code never writes, each sealed with a genuine row seal, and the status
// the author check must give.
TEST_F(GroupRowSeal, AuthorBlockStatuses) {
  const ChatMessage row = sealed();
  const Bytes body = opened_body(row, key);
  const Bytes writer_id = peer_id_of(writer());
  // 105 is the 103-byte block plus its tag and length bytes. It works only on bodies that end in a
  // full block.
  auto prefix_of = [](const Bytes& b) { return Bytes(b.begin(), b.end() - 105); };
  // 0x7A is protobuf field 15 with a length (15 * 8 + 2). One length byte is enough because the
  // blocks here stay below 128 bytes.
  auto with_block = [&](Bytes block) {
    Bytes b = prefix_of(body);
    b.push_back(0x7A);
    b.push_back(static_cast<std::uint8_t>(block.size()));
    append(b, block);
    return b;
  };
  const Bytes genuine_block(body.end() - 103, body.end());
  Bytes version_three = genuine_block;
  version_three[0] = 3;
  Bytes version_zero = genuine_block;
  version_zero[0] = 0;
  Bytes field_after = body;
  field_after.insert(field_after.end(), {0x08, 0x01});
  Bytes author_as_varint = prefix_of(body);
  // 0x78 is the same field 15, but as a varint (15 * 8 + 0).
  author_as_varint.insert(author_as_varint.end(), {0x78, 0x01});
  Bytes other_author = genuine_block;
  std::ranges::copy(peer_id_of(other), other_author.begin() + 1);
  Bytes bad_signature = genuine_block;
  bad_signature[60] ^= 1;

  struct Case {
    const char* name;
    Bytes body;
    SealStatus expected;
  };
  // Several cases break more than one rule, so the expected status also fixes the order of checks:
  // a changed version or author spoils the signature as well, yet it is reported as UnknownSuite
  // or OtherSender rather than BadSignature.
  const Case cases[] = {
      {"genuine", body, SealStatus::signed_()},
      {"no block", prefix_of(body), SealStatus::unsigned_()},
      {"field after block", field_after, SealStatus::forged(ForgedReason::Misplaced)},
      {"block as varint", author_as_varint, SealStatus::forged(ForgedReason::Misplaced)},
      {"truncated encoding", Bytes(body.begin(), body.end() - 1), SealStatus::forged(ForgedReason::Misplaced)},
      {"empty block", with_block({}), SealStatus::forged(ForgedReason::BadBlock)},
      {"102-byte block", with_block(Bytes(genuine_block.begin(), genuine_block.end() - 1)),
       SealStatus::forged(ForgedReason::BadBlock)},
      {"version 3", with_block(version_three), SealStatus::unknown_suite()},
      {"version 0", with_block(version_zero), SealStatus::unknown_suite()},
      {"other author", with_block(other_author), SealStatus::forged(ForgedReason::OtherSender)},
      {"bad signature", with_block(bad_signature), SealStatus::forged(ForgedReason::BadSignature)},
  };
  for (const Case& c : cases) {
    // The nonce is kept because the author signs it; under a new one even the genuine block would
    // fail.
    const ChatMessage r = testing::row_with_body(row, c.body, key, writer());
    EXPECT_EQ(check_author_block(r, c.body), c.expected) << c.name << " " << check_author_block(r, c.body).log_form();
  }
  // Eleven bytes cannot hold the 12-byte nonce that the signature covers, and this has to end in a
  // status too.
  ChatMessage short_envelope = row;
  short_envelope.enc_body.resize(11);
  EXPECT_EQ(check_author_block(short_envelope, body), SealStatus::forged(ForgedReason::BadSignature));
}

// With the last argument true, the row shows the writer id as its sender, and the real author is
// named only inside the encrypted body.
TEST_F(GroupRowSeal, PseudonymousRowsAndTheWireSender) {
  auto row = seal_group_row(message, key, identity, true);
  ASSERT_TRUE(row);
  const Bytes writer_id = peer_id_of(writer());
  EXPECT_EQ(row->sender_peer_id, writer_id);
  const Bytes body = opened_body(*row, key);
  // The block starts 103 bytes before the end with its version, which is 2 for a pseudonymous row.
  EXPECT_EQ(body[body.size() - 103], 2);
  EXPECT_EQ(check_author_block(*row, body), SealStatus::signed_());
  EXPECT_EQ(senders_after_open(*row, body, SealStatus::signed_()),
            (OpenedSenders{peer_id_of(identity), writer_id}));
  EXPECT_EQ(verify_message_seal(*row), SealCheck::Valid);

  // The stored form keeps the pseudonym in wire_sender; the check follows wire_sender.
  ChatMessage stored = *row;
  stored.sender_peer_id = peer_id_of(identity);
  stored.wire_sender = writer_id;
  EXPECT_EQ(check_author_block(stored, body), SealStatus::signed_());

  // A version-2 block whose author is the row sender.
  ChatMessage shown = *row;
  // wire_sender is empty here, so the check compares with sender_peer_id, which now holds the
  // author instead of the pseudonym.
  shown.sender_peer_id = peer_id_of(identity);
  EXPECT_EQ(check_author_block(shown, body), SealStatus::forged(ForgedReason::OtherSender));
}

TEST_F(GroupRowSeal, SendersAndWriterAfterOpening) {
  const ChatMessage row = sealed();
  const Bytes body = opened_body(row, key);
  // An ordinary row keeps its sender and leaves the second id empty, whether or not the body is
  // signed.
  EXPECT_EQ(senders_after_open(row, body, SealStatus::signed_()), (OpenedSenders{row.sender_peer_id, {}}));
  EXPECT_EQ(senders_after_open(row, body, SealStatus::unsigned_()), (OpenedSenders{row.sender_peer_id, {}}));
  // The seal is genuine, but an unsigned body vouches for no writer, so there is nothing to match.
  EXPECT_FALSE(seal_matches_writer(row.seal, body, SealStatus::unsigned_()));
  Bytes other_writer = row.seal;
  std::ranges::copy(peer_id_of(other), other_writer.begin() + 1);
  EXPECT_FALSE(seal_matches_writer(other_writer, body, SealStatus::signed_()));
  // A writer id is read only from a seal of exactly 103 bytes that starts with version 1; these
  // two break one condition each.
  EXPECT_FALSE(writer_id_of_seal(Bytes(102, 1)));
  EXPECT_FALSE(writer_id_of_seal(Bytes(103, 2)));
  EXPECT_EQ(SealStatus::forged(ForgedReason::BadSignature).log_form(), "Forged(BadSignature)");
}

}  // namespace
}  // namespace corvetail::core
