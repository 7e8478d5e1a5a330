// The private chat's sub-keys and the keys and addresses built on them, against answers made
// by OpenSSL (tests/data/crypto/pchat_subkeys) and, for the X-Wing keys, by the npm reference.
#include "core/crypto/pchat_subkeys.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "p2p/util/hex.hpp"
#include "tests/core/crypto/inbox_crypto_reference.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core {
namespace {

// Bytes 0 to 31 in order. The answers in the vector file belong to this secret, so changing it
// means making the whole file again.
PchatSecret test_secret() {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return PchatSecret(bytes);
}

// The members follow the column order of the vector file, where "-" marks a column that doesn't
// apply.
struct Vector {
  std::string label, context, subkey, public_key, address;
};

std::vector<Vector> read_vectors() {
  std::ifstream in(corvetail::support::test_data_dir() + "/crypto/pchat_subkeys/vectors.txt");
  std::vector<Vector> vectors;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Vector v;
    // A line with fewer than five words is left out, so damage shows up as a wrong count in
    // KnownAnswers.
    if (words >> v.label >> v.context >> v.subkey >> v.public_key >> v.address) vectors.push_back(v);
  }
  return vectors;
}

// An empty column would vanish when the line is split on blanks, so the file writes an empty
// context as "-".
Bytes unhex_or_empty(std::string_view text) { return text == "-" ? Bytes{} : *hex_decode(text); }

// Reads the last four bytes, so 00 00 01 00 gives 256, and a longer context may carry other bytes
// in front. The input needs at least four.
std::uint32_t big_endian_of(const Bytes& bytes) {
  return (std::uint32_t{bytes[bytes.size() - 4]} << 24) | (std::uint32_t{bytes[bytes.size() - 3]} << 16) |
         (std::uint32_t{bytes[bytes.size() - 2]} << 8) | bytes[bytes.size() - 1];
}

std::string hex_of(const p2p::Keypair& keypair) { return hex_encode(keypair.public_key().ed25519_bytes()); }

// Every label through the function that uses it: the sub-key, and for signing seeds the public
// key and the address, must match OpenSSL's answers.
TEST(PchatSubkeys, KnownAnswers) {
  const PchatSecret secret = test_secret();
  const auto vectors = read_vectors();
  ASSERT_EQ(vectors.size(), 12u) << "tests/data/crypto/pchat_subkeys/vectors.txt is missing or damaged";
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.label + " " + v.context);
    const Bytes context = unhex_or_empty(v.context);
    // This compares the plain derivation for every label; the branches below check that the
    // function built on a label uses the same label and context.
    EXPECT_EQ(hex_encode(derive_pchat_subkey(secret, v.label, context).bytes()), v.subkey);
    // A label that yields no public key or address keeps "-", which must then be what the file
    // says, so the final comparisons hold for such labels too.
    std::string public_key = "-", address = "-";
    if (v.label == "inbox") {
      const InboxIdentity inbox = derive_inbox_identity(secret, big_endian_of(context));
      EXPECT_EQ(inbox.epoch, big_endian_of(context));
      EXPECT_EQ(hex_encode(inbox.public_key), hex_of(inbox.keypair));
      public_key = hex_of(inbox.keypair);
      address = inbox.address;
    } else if (v.label == "index-sign" || v.label == "index-key") {
      // One call yields both the signing pair and the index key. The index key has no public half,
      // so its bytes are compared with the sub-key directly.
      const IndexKeys index = derive_index_keys(secret);
      if (v.label == "index-sign") {
        public_key = hex_of(index.signing_keypair);
        address = index.address;
      } else {
        EXPECT_EQ(hex_encode(index.index_key.bytes()), v.subkey);
      }
    } else if (v.label == "pseudo") {
      // The chat id is passed as hex text, not as decoded bytes, because the function parses it
      // itself and can refuse it.
      const auto pseudonym = derive_chat_pseudonym_key(secret, v.context);
      ASSERT_TRUE(pseudonym);
      EXPECT_EQ(pseudonym->peer_id, p2p::PeerId::from_public_key(pseudonym->keypair.public_key()));
      public_key = hex_of(pseudonym->keypair);
    } else if (v.label == "acct-sign") {
      // The context's length tells the kinds apart: four bytes mean the root key, any other length
      // a page key whose number is in the last four bytes.
      const bool root = context.size() == 4;
      const auto key = derive_account_signing_key(secret, root ? AccountKeyKind::Root : AccountKeyKind::Page,
                                                  root ? 0 : big_endian_of(context));
      public_key = hex_of(key.keypair);
      address = key.address;
    } else if (v.label == "contact-owner") {
      public_key = hex_of(contact_owner_key(secret, as_text(context)));
    }
    EXPECT_EQ(public_key, v.public_key);
    EXPECT_EQ(address, v.address);
  }
}

// The X-Wing keys of an epoch are the draft's expansion of the "kem" sub-key: the public key
// must be what the npm reference makes of the same seed.
TEST(PchatSubkeys, InboxKemKeysMatchTheReference) {
  const PchatSecret secret = test_secret();
  std::vector<nlohmann::json> inputs;
  for (std::uint32_t epoch : {0u, 1u, 256u}) {
    // The epoch goes in big-endian: 1 is 00 00 00 01 and 256 is 00 00 01 00. The two high bytes
    // can stay zero because no epoch used here exceeds 65,535.
    const std::array<std::uint8_t, 4> context = {0, 0, static_cast<std::uint8_t>(epoch >> 8),
                                                 static_cast<std::uint8_t>(epoch)};
    inputs.push_back({{"seed", hex_encode(derive_pchat_subkey(secret, "kem", context).bytes())}});
  }
  const auto answers = testing::inbox_crypto_reference("xwing-public-key", inputs);
  std::size_t index = 0;
  // Answers are matched to inputs by position, so this list has to repeat the epochs above in the
  // same order.
  for (std::uint32_t epoch : {0u, 1u, 256u}) {
    const InboxKemKeys keys = derive_inbox_kem_keys(secret, epoch);
    EXPECT_EQ(keys.epoch, epoch);
    EXPECT_EQ(hex_encode(keys.public_key()), answers[index++].at("pk").get<std::string>()) << "epoch " << epoch;
  }
}

TEST(PchatSubkeys, ContextsAndIdentitiesStayApart) {
  const PchatSecret secret = test_secret();
  EXPECT_NE(derive_inbox_identity(secret, 1).address, derive_inbox_identity(secret, 256).address);
  EXPECT_NE(hex_encode(derive_inbox_kem_keys(secret, 1).public_key()),
            hex_encode(derive_inbox_kem_keys(secret, 256).public_key()));
  // Both ends of the 32-bit range are valid epochs, and the address stays at 32 unpadded
  // characters.
  for (std::uint32_t epoch : {0u, 7u, 0xffffffffu}) {
    const std::string address = derive_inbox_identity(secret, epoch).address;
    EXPECT_EQ(address.size(), 32u);
    EXPECT_EQ(address.find_first_of("+/="), std::string::npos) << address;
  }
  // The identity secret is the key pair's own seed.
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0x31);
  // The key pair is built from a copy, which leaves the seed untouched for the comparison.
  std::array<std::uint8_t, 32> consumed = seed;
  const p2p::Keypair identity = p2p::Keypair::ed25519_from_bytes(consumed);
  EXPECT_EQ(hex_encode(pchat_identity_secret(identity).bytes()), hex_encode(seed));
}

TEST(PchatSubkeys, ChatIdTextsThatNameNoChat) {
  const PchatSecret secret = test_secret();
  // In order: 31 digits, a letter that isn't hex, 34 digits, nothing, and one digit. A chat id
  // needs exactly 32 hex digits, which is 16 bytes.
  const char* const refused[] = {"00112233445566778899aabbccddeef",   "00112233445566778899aabbccddeeg0",
                                 "00112233445566778899aabbccddeeff00", "", "0"};
  for (const char* text : refused) EXPECT_FALSE(derive_chat_pseudonym_key(secret, std::string_view(text))) << text;
  EXPECT_TRUE(derive_chat_pseudonym_key(secret, std::string_view("00112233445566778899aabbccddeeff")));
}

}  // namespace
}  // namespace corvetail::core
