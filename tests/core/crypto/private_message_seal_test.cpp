// The private message seal: what each change of a row or of the opener's expectations gives,
// and the same rows sealed and opened by the outside reference (tests/inbox_crypto,
// node:crypto's ChaCha20-Poly1305, SHA-256 and Ed25519).
#include "core/crypto/private_message_seal.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/crypto/pchat_subkeys.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/crypto/inbox_crypto_reference.hpp"
#include "tests/core/crypto/private_row_fields.hpp"

namespace corvetail::core {
namespace {

using testing::public_fields;

// The pseudonym keys are derived from this text, so it must stay 32 hex digits; sender()
// dereferences the result.
constexpr std::string_view kChat = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kMessage = "6f1d2c3b-4a59-4687-9a1b-2c3d4e5f6071";

GroupKeyBytes chat_key() {
  // Neighbouring bytes differ, so a key that was shifted or read in another order would not open
  // the seals.
  GroupKeyBytes key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  return key;
}

PchatSecret identity_secret(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return PchatSecret(bytes);
}

// Derived once, on first use, and then shared by reference, which also lets the case table below
// hold a pointer to it. someone_else() uses the same chat with another secret, so the two differ
// by identity alone.
const ChatPseudonym& sender() {
  static const ChatPseudonym pseudonym = *derive_chat_pseudonym_key(identity_secret(0x21), kChat);
  return pseudonym;
}

const ChatPseudonym& someone_else() {
  static const ChatPseudonym pseudonym = *derive_chat_pseudonym_key(identity_secret(0x22), kChat);
  return pseudonym;
}

// Every public field set, so that each one is seen to count.
ChatMessage media_row() {
  ChatMessage row;
  row.id = std::string(kMessage);
  row.group_id = std::string(kChat);
  row.sender_peer_id = sender().peer_id.to_bytes();
  row.timestamp = 1'790'000'123;
  row.reply_to_id = "a-reply";
  row.media_cid = "bafymedia";
  row.media_type = "image/jpeg";
  // Larger than 32 bits can hold (4,294,967,295), so cutting the size down on the way into the
  // digest would not go unnoticed against the reference.
  row.media_size = 123'456'789'012;
  row.media_width = 1280;
  row.media_height = 720;
  row.thumb_cid = "bafythumb";
  row.hls_init_cid = "bafyinit";
  row.hls_segment_cids = {"seg-0", "seg-1"};
  row.reshare_of_msg_id = "earlier";
  row.media_enc = 1;
  return row;
}

// Starts 5, 18, 31 and wraps at 256, so byte 20 is 265 - 256 = 9. The pattern repeats only after
// 256 bytes, which makes misplaced blocks visible in the 300- and 700-byte bodies.
Bytes body_of(std::size_t size) {
  Bytes body(size);
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return body;
}

// The digest is taken from the row as passed in, so the seal is bound to these exact public
// fields. A failed seal is recorded and returned as empty bytes, which then fail to open.
Bytes sealed_for(const ChatMessage& row, ByteView body, std::uint32_t version = 4) {
  auto sealed = seal_private_message(chat_key(), version, row.group_id, row.id, private_message_header_digest(row),
                                     body, sender().keypair);
  EXPECT_TRUE(sealed);
  return sealed ? *sealed : Bytes{};
}

// Recomputes the header digest from the row given, as a receiver would. A test can therefore alter
// the row, the version or the signer and leave the sealed bytes alone.
tl::expected<Bytes, OpenError> opened(const ChatMessage& row, ByteView sealed, std::uint32_t version = 4,
                                      const ChatPseudonym& signer = sender()) {
  return open_private_message(chat_key(), version, row.group_id, row.id, private_message_header_digest(row),
                              signer.peer_id.to_bytes(), sealed);
}

TEST(PrivateMessageSeal, EmptyBodyIsTheShortestSealAndOpens) {
  const Bytes sealed = sealed_for(media_row(), {});
  EXPECT_EQ(sealed.size(), kPrivateSealMinSize);
  // 98 bytes with no body: 2 for format and version, 4 for the key version, 12 of nonce, 16 of tag
  // and 64 of signature.
  EXPECT_EQ(sealed.size(), 98u);
  EXPECT_EQ(sealed[0], 0x02);
  EXPECT_EQ(sealed[1], 0x01);
  EXPECT_EQ(private_seal_key_version(sealed), 4u);
  const auto body = opened(media_row(), sealed);
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->empty());
}

TEST(PrivateMessageSeal, FreshNonceEachTimeAndBothOpen) {
  // Two seals of the same row and body must differ, because ChaCha20-Poly1305 can't reuse a nonce
  // under one key. Seals can't be compared to tell whether messages are equal.
  const Bytes body = body_of(300);
  const Bytes first = sealed_for(media_row(), body);
  const Bytes second = sealed_for(media_row(), body);
  EXPECT_NE(first, second);
  EXPECT_EQ(opened(media_row(), first), body);
  EXPECT_EQ(opened(media_row(), second), body);
}

TEST(PrivateMessageSeal, OpeningRefusesWhatDoesNotMatch) {
  const Bytes body = body_of(40);
  const Bytes good = sealed_for(media_row(), body);
  // The two change functions separate what the opener believes about the row from what arrives as
  // bytes; the version and signer are the opener's other expectations.
  struct Case {
    const char* name;
    std::function<void(ChatMessage&)> change_row;
    std::function<void(Bytes&)> change_sealed;
    std::uint32_t expected_version;
    const ChatPseudonym* signer;
    OpenError error;
  };
  const auto same_row = [](ChatMessage&) {};
  const auto same_bytes = [](Bytes&) {};
  // A changed public field, id or key version already fails decryption. A wrong expected signer
  // alone gets past that and gives BadSignature. The added segment is an empty string, so the
  // number of segments has to count, not just their text. Rewriting the version byte to the
  // expected one doesn't help, because the seal was made under version 4.
  const Case cases[] = {
      {"media_size changed", [](ChatMessage& r) { r.media_size += 1; }, same_bytes, 4, &sender(),
       OpenError::Undecryptable},
      {"one segment changed", [](ChatMessage& r) { r.hls_segment_cids[1] = "seg-9"; }, same_bytes, 4, &sender(),
       OpenError::Undecryptable},
      {"a segment more", [](ChatMessage& r) { r.hls_segment_cids.push_back(""); }, same_bytes, 4, &sender(),
       OpenError::Undecryptable},
      {"sender changed", [](ChatMessage& r) { r.sender_peer_id = someone_else().peer_id.to_bytes(); }, same_bytes, 4,
       &sender(), OpenError::Undecryptable},
      {"another message id", [](ChatMessage& r) { r.id = "another"; }, same_bytes, 4, &sender(),
       OpenError::Undecryptable},
      {"another expected signer", same_row, same_bytes, 4, &someone_else(), OpenError::BadSignature},
      {"sealed under 4, version 3 expected", same_row, same_bytes, 3, &sender(), OpenError::Undecryptable},
      {"key version byte rewritten to the expected one", same_row, [](Bytes& s) { s[5] = 3; }, 3, &sender(),
       OpenError::Undecryptable},
      {"one ciphertext byte flipped", same_row, [](Bytes& s) { s[40] ^= 1; }, 4, &sender(),
       OpenError::Undecryptable},
      {"empty", same_row, [](Bytes& s) { s.clear(); }, 4, &sender(), OpenError::TooShort},
      {"one byte", same_row, [](Bytes& s) { s.resize(1); }, 4, &sender(), OpenError::TooShort},
      {"format 0x01 0x01", same_row, [](Bytes& s) { s[0] = 0x01; }, 4, &sender(), OpenError::WrongFormat},
      {"version 0x02 0x02", same_row, [](Bytes& s) { s[1] = 0x02; }, 4, &sender(), OpenError::WrongFormat},
      {"97 bytes", same_row, [](Bytes& s) { s.resize(97); }, 4, &sender(), OpenError::TooShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatMessage row = media_row();
    c.change_row(row);
    // Each case starts from a fresh copy, so edits don't pile up. The good seal has 98 + 40 = 138
    // bytes, which puts offset 40 inside the ciphertext and makes a cut to 97 bytes too short.
    Bytes sealed = good;
    c.change_sealed(sealed);
    const auto result = opened(row, sealed, c.expected_version, *c.signer);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // The untouched seal still opens, so the refusals above come from the changes and not from a bad
  // starting point.
  EXPECT_EQ(opened(media_row(), good), body);
}

// Leaves the reply, media and reshare fields at their defaults, so that the reference comparison
// also covers how unset fields enter the digest.
ChatMessage text_row() {
  ChatMessage row;
  row.id = std::string(kMessage);
  row.group_id = std::string(kChat);
  row.sender_peer_id = sender().peer_id.to_bytes();
  row.timestamp = 1'790'000'000;
  return row;
}

TEST(PrivateMessageSeal, OutsideReferenceOpensOursAndWeOpenTheirs) {
  const std::string key_hex = hex_encode(chat_key());
  const auto pair = sender().keypair.ed25519_to_bytes();
  // The first 32 bytes of the exported pair are the seed, which is what the reference signs with.
  // The view points into pair, so pair has to be a named variable.
  const std::string seed_hex = hex_encode(ByteView(pair.data(), 32));
  const std::string signer_hex = hex_encode(sender().peer_id.to_bytes());
  const ChatMessage rows[] = {text_row(), media_row()};
  const std::size_t sizes[] = {0, 700};
  std::vector<nlohmann::json> to_seal, to_open;
  for (const ChatMessage& row : rows) {
    // Two rows times two sizes give four entries in each list, pushed in the order text/0,
    // text/700, media/0, media/700.
    for (std::size_t size : sizes) {
      to_seal.push_back({{"key", key_hex}, {"version", 4}, {"chat_id", row.group_id}, {"message_id", row.id},
                         {"row", public_fields(row)}, {"body", hex_encode(body_of(size))}, {"seed", seed_hex}});
      to_open.push_back({{"key", key_hex}, {"chat_id", row.group_id}, {"message_id", row.id},
                         {"row", public_fields(row)}, {"sealed", hex_encode(sealed_for(row, body_of(size)))},
                         {"signer", signer_hex}});
    }
  }
  // Ours under another signer must fail there too: the reference checks the signature.
  auto foreign = to_open.front();
  foreign["signer"] = hex_encode(someone_else().peer_id.to_bytes());
  to_open.push_back(foreign);

  const auto theirs = testing::inbox_crypto_reference("seal-message", to_seal);
  const auto answers = testing::inbox_crypto_reference("open-message", to_open);
  // The loops repeat the order in which the requests were built, because i is all that links an
  // answer to its row and size.
  std::size_t i = 0;
  for (const ChatMessage& row : rows) {
    for (std::size_t size : sizes) {
      SCOPED_TRACE(std::to_string(row.media_size) + " / " + std::to_string(size));
      EXPECT_EQ(theirs[i].at("signer").get<std::string>(), signer_hex);
      // Their seal carries its own nonce, so its bytes can't be compared with ours; opening it and
      // comparing the body is the check.
      const auto result = opened(row, *hex_decode(theirs[i].at("sealed").get<std::string>()));
      ASSERT_TRUE(result) << static_cast<int>(result.error());
      EXPECT_EQ(*result, body_of(size));
      ASSERT_FALSE(answers[i].contains("error")) << answers[i].dump();
      EXPECT_EQ(answers[i].at("version").get<int>(), 4);
      EXPECT_EQ(answers[i].at("body").get<std::string>(), hex_encode(body_of(size)));
      ++i;
    }
  }
  // The last answer belongs to the foreign signer entry. Without it, a reference that skipped the
  // signature would pass the checks above.
  EXPECT_TRUE(answers.back().contains("error")) << "another signer verified at the reference";
}

}  // namespace
}  // namespace corvetail::core
