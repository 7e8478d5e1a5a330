// The user's Nostr keys (NIP-06 over BIP-39 and BIP-32) and BIP-340 signatures, against the
// NIP-06 document's own vectors and nostr-tools on fresh random phrases.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/nostr/client/nip06.hpp"
#include "app/nostr/client/schnorr_keys.hpp"
#include "core/identity/bip39.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/nostr/nostr_reference.hpp"

namespace corvetail::app::nostr {
namespace {

// Each phrase is derived from scratch and only the public key is compared. The public key follows
// from the secret, so a wrong seed, derivation path or curve step would show up here as a
// different key.
TEST(Nip06Test, PublishedVectorsGiveTheirKeys) {
  // The two examples of the NIP-06 document (secret and public key in hex).
  struct Case {
    const char* phrase;
    const char* pubkey;
  };
  const Case cases[] = {
      {"leader monkey parrot ring guide accident before fence cannon height naive bean",
       "17162c921dc4d2518f9a101db33695df1afb56ab82f5ff3e5da6eec3ca5cd917"},
      {"what bleak badge arrange retreat wolf trade produce cricket blur garlic valid proud rude strong choose busy "
       "staff weather area salt hollow arm fade",
       "d41b22899549e1f3d335a31002cfd382174006e166d3e658e3a5eecdb6463573"},
  };
  for (const auto& c : cases) {
    auto keys = nip06_keys(c.phrase);
    ASSERT_TRUE(keys) << keys.error().message;
    EXPECT_EQ(keys->public_key_hex(), c.pubkey);
  }
}

TEST(Nip06Test, RandomPhrasesMatchNostrTools) {
  std::vector<std::string> phrases;
  std::vector<std::string> inputs;
  // Word counts of 12, 15, 18 and 24 are covered. 12 and 24 are drawn twice, so six phrases go to
  // the reference in one batch.
  for (const std::size_t words : {12u, 12u, 15u, 18u, 24u, 24u}) {
    auto phrase = core::bip39_generate_phrase(words);
    ASSERT_TRUE(phrase);
    phrases.push_back(*phrase);
    // dump() turns the phrase into a quoted JSON string, the form in which each input is handed
    // over.
    inputs.push_back(nlohmann::json(*phrase).dump());
  }
  const auto answers = testing::nostr_reference("nip06", inputs);
  // Answers are paired with phrases by index, so a short reply must stop the test before
  // answers[i] is read.
  ASSERT_EQ(answers.size(), phrases.size());
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    auto keys = nip06_keys(phrases[i]);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->public_key_hex(), nlohmann::json::parse(answers[i])["pubkey"]) << phrases[i];
  }
}

TEST(Nip06Test, PhrasesThatAreNotBip39SayWhy) {
  // Four ways to be refused: no words, too few words, a last word outside the list, and twelve
  // listed words whose checksum does not hold.
  const char* bad[] = {"", "leader monkey parrot", "leader monkey parrot ring guide accident before fence cannon height naive zzzz",
                       "leader monkey parrot ring guide accident before fence cannon height naive naive"};
  for (const auto* phrase : bad) {
    auto keys = nip06_keys(phrase);
    ASSERT_FALSE(keys) << phrase;
    EXPECT_NE(keys.error().message.find("mnemonic"), std::string::npos) << keys.error().message;
  }
}

TEST(SchnorrKeysTest, SignaturesVerifyOnlyForTheirKeyAndDigest) {
  SecretKey secret{};
  // The secret is a big-endian number, so setting the last byte makes it the scalar 7.
  secret[31] = 7;
  auto keys = NostrKeys::from_secret(secret);
  ASSERT_TRUE(keys);
  Digest32 digest{};
  digest[0] = 1;
  const auto signature = keys->sign(digest);
  EXPECT_TRUE(verify_schnorr(keys->public_key(), signature, digest));
  auto other_digest = digest;
  other_digest[1] = 1;
  EXPECT_FALSE(verify_schnorr(keys->public_key(), signature, other_digest));
  auto bent = signature;
  // Byte 10 lies in the first half of the 64-byte signature, the x coordinate of the nonce point;
  // one flipped bit there must be enough to refuse it.
  bent[10] ^= 1;
  EXPECT_FALSE(verify_schnorr(keys->public_key(), bent, digest));
  XOnlyKey off_curve{};
  // 32 bytes of 0xff exceed the field prime of secp256k1 and so are no x coordinate; verification
  // has to answer false for such a key.
  off_curve.fill(0xff);
  EXPECT_FALSE(verify_schnorr(off_curve, signature, digest));
}

TEST(SchnorrKeysTest, ZeroAndTheGroupOrderAreNoSecrets) {
  SecretKey zero{};
  EXPECT_FALSE(is_valid_secret(zero));
  EXPECT_FALSE(NostrKeys::from_secret(zero));
  auto order = hex_decode("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  ASSERT_TRUE(order);
  SecretKey n{};
  std::copy(order->begin(), order->end(), n.begin());
  EXPECT_FALSE(is_valid_secret(n));
  // The last byte goes from 0x41 to 0x40 with no borrow, giving the order minus one, the largest
  // valid secret.
  n[31] -= 1;
  EXPECT_TRUE(is_valid_secret(n));
}

}  // namespace
}  // namespace corvetail::app::nostr
