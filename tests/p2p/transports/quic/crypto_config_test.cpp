// The handshake signatures accepted from a peer are the fixed list, in its order, not the TLS
// library's wider defaults (which add Ed448, ECDSA P-521 and RSA-PSS with PSS keys). The cipher
// suites are always the same three; only which comes first follows the CPU.
#include "p2p/transports/quic/crypto_config.hpp"

#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

namespace corvetail::p2p::quic {
namespace {

TEST(QuicCryptoConfig, AcceptsHandshakeSignaturesOnlyFromItsList) {
  const std::vector<int> expected = {
      GNUTLS_SIGN_ECDSA_SECP384R1_SHA384, GNUTLS_SIGN_ECDSA_SECP256R1_SHA256, GNUTLS_SIGN_EDDSA_ED25519,
      GNUTLS_SIGN_RSA_PSS_RSAE_SHA512,    GNUTLS_SIGN_RSA_PSS_RSAE_SHA384,    GNUTLS_SIGN_RSA_PSS_RSAE_SHA256,
      GNUTLS_SIGN_RSA_SHA512,             GNUTLS_SIGN_RSA_SHA384,             GNUTLS_SIGN_RSA_SHA256,
  };
  const Keypair identity = Keypair::generate_ed25519();
  for (auto side : {CryptoConfig::Side::Client, CryptoConfig::Side::Server}) {
    auto config = CryptoConfig::create(identity, side);
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)->accepted_signature_schemes(), expected);
  }
}

TEST(QuicCryptoConfig, OffersAllThreeSuitesAesFirstOnlyWhereItIsAccelerated) {
  struct Case {
    CipherPreference preference;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {CipherPreference::ChaCha20First, {GNUTLS_CIPHER_CHACHA20_POLY1305, GNUTLS_CIPHER_AES_256_GCM, GNUTLS_CIPHER_AES_128_GCM}},
      {CipherPreference::Aes128GcmFirst, {GNUTLS_CIPHER_AES_128_GCM, GNUTLS_CIPHER_CHACHA20_POLY1305, GNUTLS_CIPHER_AES_256_GCM}},
  };
  const Keypair identity = Keypair::generate_ed25519();
  for (const auto& c : cases) {
    for (auto side : {CryptoConfig::Side::Client, CryptoConfig::Side::Server}) {
      auto config = CryptoConfig::create(identity, side, c.preference);
      ASSERT_TRUE(config);
      EXPECT_EQ((*config)->offered_ciphers(), c.expected);
    }
  }
}

}  // namespace
}  // namespace corvetail::p2p::quic
