// The handshake signatures accepted from a peer are the fixed list, in its order, not the TLS
// library's wider defaults (which add Ed448, ECDSA P-521 and RSA-PSS with PSS keys).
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

}  // namespace
}  // namespace corvetail::p2p::quic
