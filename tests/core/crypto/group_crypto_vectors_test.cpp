// The group cryptography against known answers that Python's hashlib and hmac, the openssl
// command line, protoc and Node's crypto computed without our code (the generator and its
// command sit beside the vectors in tests/data/crypto). A wrong salt, tag, field order or
// length prefix passes every round trip but breaks every other node; these catch it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "core/crypto/body_encryption.hpp"
#include "core/crypto/group_key_wrap.hpp"
#include "core/crypto/group_row_seal.hpp"
#include "core/crypto/key_events.hpp"
#include "core/crypto/open_received.hpp"
#include "core/crypto/safety_number.hpp"
#include "core/identity/x25519_secret.hpp"
#include "p2p/identity/peer_id_keys.hpp"
#include "support/tree_paths.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"

namespace corvetail::core {
namespace {

using testing::peer_id_of;
using testing::unhex;
using testing::unhex_array;

// The file is parsed on the first call and kept for the whole run, so references into it, such as
// the fixture's v, stay valid. An unreadable file makes the parse throw, and the next call tries
// again.
const nlohmann::json& vectors() {
  static const nlohmann::json parsed = [] {
    std::ifstream file(support::test_data_dir() + "/crypto/group_crypto_vectors.json");
    return nlohmann::json::parse(file);
  }();
  return parsed;
}

// The explicit get throws when a vector is not a string, so a mistyped entry cannot pass as text.
std::string text_of(const nlohmann::json& value) { return value.get<std::string>(); }
Bytes hex_of(const nlohmann::json& value) { return unhex(text_of(value)); }
// A vector of the wrong length is reported by unhex_array, which still returns N bytes, cut or
// filled with zeros.
template <std::size_t N>
std::array<std::uint8_t, N> array_of(const nlohmann::json& value) {
  return unhex_array<N>(value.get<std::string>());
}

p2p::Keypair keypair_of(const nlohmann::json& seed) {
  auto bytes = array_of<32>(seed);
  return p2p::Keypair::ed25519_from_bytes(bytes);
}

TEST(GroupCryptoVectors, GroupKeyWrapDerivation) {
  const auto& v = vectors()["group_key_wrap"]["derivation"];
  // The shared secret comes straight from the vectors, so a failure here lies in the derivation
  // and not in the key agreement.
  const GroupKeyWrapMaterial material =
      derive_group_key_wrap(array_of<32>(v["shared"]), array_of<32>(v["eph_pub"]), array_of<32>(v["recipient"]));
  EXPECT_EQ(hex_encode(material.key), text_of(v["key"]));
  EXPECT_EQ(hex_encode(material.nonce), text_of(v["nonce"]));
}

TEST(GroupCryptoVectors, AGroupKeyWrappedElsewhereOpens) {
  const auto& v = vectors()["group_key_wrap"]["wrap"];
  const X25519Key secret = array_of<32>(v["recipient_secret"]);
  // This confirms first that the secret and the public key belong together, since the public key
  // also enters the derivation below.
  EXPECT_EQ(hex_encode(x25519_public_of(secret)), text_of(v["recipient_public"]));
  const GroupKeyWrapMaterial material =
      derive_group_key_wrap(array_of<32>(v["shared"]), array_of<32>(v["eph_pub"]), array_of<32>(v["recipient_public"]));
  EXPECT_EQ(hex_encode(material.key), text_of(v["key"]));
  EXPECT_EQ(hex_encode(material.nonce), text_of(v["nonce"]));
  // The nonce is left empty on purpose: unwrapping derives it again along with the key and does
  // not need the stored one.
  const KeyWrap wrap{hex_of(v["recipient_public"]), hex_of(v["eph_pub"]), {}, hex_of(v["sealed"])};
  EXPECT_EQ(unwrap_group_key(secret, wrap), array_of<32>(v["group_key"]));
}

TEST(GroupCryptoVectors, IdentityX25519Secret) {
  const auto& v = vectors()["identity_x25519_secret"];
  const p2p::Keypair identity = keypair_of(v["identity_seed"]);
  // The peer id is asserted first, because with another identity the comparisons below would say
  // nothing about the conversion.
  ASSERT_EQ(hex_encode(peer_id_of(identity)), text_of(v["identity_peer_id"]));
  const X25519Key secret = identity_x25519_secret(identity);
  EXPECT_EQ(hex_encode(secret), text_of(v["x25519_secret"]));
  EXPECT_EQ(hex_encode(x25519_public_of(secret)), text_of(v["x25519_public"]));
  // The public key is reached a second way, from the peer id alone. Both ways must agree, or a key
  // wrapped for a member by peer id could not be opened with that member's secret.
  const auto from_peer_id = p2p::peer_x25519_public(hex_of(v["identity_peer_id"]));
  ASSERT_TRUE(from_peer_id);
  EXPECT_EQ(hex_encode(*from_peer_id), text_of(v["x25519_public"]));
}

// Holds the inputs of one sealed row for three tests that follow it from key derivation to
// opening. The members are initialized in the order of declaration, so v must stay first: the
// others read from it.
class SealedGroupRowVector : public ::testing::Test {
 protected:
  const nlohmann::json& v = vectors()["sealed_group_row"];
  p2p::Keypair identity = keypair_of(v["identity_seed"]);
  GroupKeyBytes group_key = array_of<32>(v["group_key"]);
  BodyNonce nonce = array_of<12>(v["nonce"]);

  // The row as sealing holds it before encryption: public fields, body fields, the own sender.
  ChatMessage message() const {
    const auto& r = v["row"];
    ChatMessage m;
    m.group_id = r["group_id"].get<std::string>();
    m.id = r["id"].get<std::string>();
    m.sender_peer_id = peer_id_of(identity);
    m.timestamp = r["timestamp"].get<std::int64_t>();
    m.reply_to_id = r["reply_to_id"].get<std::string>();
    m.media_cid = r["media_cid"].get<std::string>();
    m.media_type = r["media_type"].get<std::string>();
    m.media_size = r["media_size"].get<std::int64_t>();
    m.media_width = r["media_width"].get<std::uint32_t>();
    m.media_height = r["media_height"].get<std::uint32_t>();
    m.thumb_cid = r["thumb_cid"].get<std::string>();
    m.hls_init_cid = r["hls_init_cid"].get<std::string>();
    m.hls_segment_cids = r["hls_segment_cids"].get<std::vector<std::string>>();
    m.reshare_of_msg_id = r["reshare_of_msg_id"].get<std::string>();
    m.media_enc = r["media_enc"].get<std::uint32_t>();
    m.text = r["text"].get<std::string>();
    m.sender_name = r["sender_name"].get<std::string>();
    return m;
  }
  // Clears the two fields set by message() that travel only inside the encrypted body. What
  // remains is the row as it looks before it is opened.
  ChatMessage public_row() const {
    ChatMessage row = message();
    row.text.clear();
    row.sender_name.clear();
    return row;
  }
};

TEST_F(SealedGroupRowVector, WriterKeyAndHeaderDigest) {
  const ChatMessage row = public_row();
  // The writer key depends on the identity, the group id and the message id, so the same member
  // gets a separate key for each row.
  auto writer = derive_group_row_writer_key(identity, row.group_id, row.id);
  ASSERT_TRUE(writer);
  EXPECT_EQ(hex_encode(peer_id_of(*writer)), text_of(v["writer_peer_id"]));
  EXPECT_EQ(hex_encode(group_row_header_digest(row)), text_of(v["header_digest"]));
}

TEST_F(SealedGroupRowVector, BodyAuthorBlockEncryptionAndSeal) {
  ChatMessage row = public_row();
  const Bytes writer_id = hex_of(v["writer_peer_id"]);
  // The order of the steps is fixed: the writer field joins the encoded body, the author block is
  // signed over that prefix, the whole is encrypted, and the seal is made over the encrypted row.
  // Each result is compared before the next step, so the first failure shows which step differs.
  auto prefix = append_writer_field(build_encrypted_body(message()), writer_id);
  ASSERT_TRUE(prefix);
  // Only the nonce can stand here while signing, because the author block becomes part of the body
  // that is encrypted afterwards.
  row.enc_body.assign(nonce.begin(), nonce.end());
  auto body = sign_author_block(row, nonce, *prefix, identity, false);
  ASSERT_TRUE(body);
  EXPECT_EQ(hex_encode(*body), text_of(v["body"]));

  // Taking the nonce from the vectors makes the ciphertext reproducible; a fresh one would give
  // other bytes each run.
  row.enc_body = seal_with_group_key(group_key, nonce, *body);
  EXPECT_EQ(hex_encode(row.enc_body), text_of(v["enc_body"]));
  // This opens the bytes from the vectors and not those just made, so decryption is checked
  // independently of our encryption.
  EXPECT_EQ(open_with_group_key(group_key, hex_of(v["enc_body"])), hex_of(v["body"]));

  EXPECT_EQ(hex_encode(group_row_seal_input(row, writer_id)), text_of(v["seal_input"]));
  // The seal is signed with the row's writer key, whereas the author block above was signed with
  // the identity itself.
  auto seal = make_row_seal(row, *derive_group_row_writer_key(identity, row.group_id, row.id));
  ASSERT_TRUE(seal);
  EXPECT_EQ(hex_encode(*seal), text_of(v["seal"]));
}

TEST_F(SealedGroupRowVector, ARowSealedElsewhereOpensSigned) {
  ChatMessage row = public_row();
  row.enc_body = hex_of(v["enc_body"]);
  row.seal = hex_of(v["seal"]);
  // Checking the seal takes no group key, so it works on the row while its body is still
  // encrypted.
  EXPECT_EQ(verify_message_seal(row), SealCheck::Valid);
  auto opened = open_sealed_message(row, group_key);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, SealStatus::signed_());
  EXPECT_EQ(opened->message.text, text_of(v["row"]["text"]));
  EXPECT_EQ(opened->message.seal, row.seal);
}

TEST(GroupCryptoVectors, KeyEventSigningBytesAndSignature) {
  const auto& v = vectors()["key_event_signing"];
  const p2p::Keypair creator = keypair_of(v["creator_seed"]);
  // The wraps and the signature start empty. The loop adds the wraps in the order of the file,
  // which has to be kept because the signing bytes are compared as a whole.
  KeyEventData event{v["group_id"].get<std::string>(), v["key_version"].get<std::uint32_t>(), hex_of(v["created_by"]),
                     v["timestamp"].get<std::int64_t>(), {}, {}};
  for (const auto& wrap : v["wrapped_for"]) {
    event.wrapped_for.push_back(KeyWrap{hex_of(wrap[0]), hex_of(wrap[1]), hex_of(wrap[2]), hex_of(wrap[3])});
  }
  const Bytes signing = build_key_event_record(event);
  EXPECT_EQ(hex_encode(signing), text_of(v["signing_bytes"]));
  // Ed25519 signatures are deterministic, so the same seed and bytes must give exactly the
  // signature in the vectors.
  auto signature = creator.sign(signing);
  ASSERT_TRUE(signature);
  EXPECT_EQ(hex_encode(*signature), text_of(v["signature"]));
  // Verification runs on the signature from the vectors, not on the one just made.
  event.signature = hex_of(v["signature"]);
  EXPECT_TRUE(verify_key_event(event));
}

TEST(GroupCryptoVectors, SafetyNumbers) {
  for (const auto& c : vectors()["safety_number"]["cases"]) {
    const SafetyNumber expected = c["groups"].get<std::array<std::string, 5>>();
    EXPECT_EQ(safety_number(hex_of(c["first"]), hex_of(c["second"])), expected) << c["first"] << " " << c["second"];
    // Swapping the two ids must give the same number, so that both sides of a conversation read
    // the same groups.
    EXPECT_EQ(safety_number(hex_of(c["second"]), hex_of(c["first"])), expected) << c["first"] << " " << c["second"];
  }
}

}  // namespace
}  // namespace corvetail::core
