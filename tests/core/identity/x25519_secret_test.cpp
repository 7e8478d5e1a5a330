#include "core/identity/x25519_secret.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "p2p/util/sodium.hpp"

namespace corvetail::core {
namespace {

TEST(IdentityX25519Secret, PublicHalfIsTheMontgomeryFormOfTheIdentityKey) {
  ensure_sodium();
  for (int round = 0; round < 4; ++round) {
    const auto identity = p2p::Keypair::generate_ed25519();
    const auto secret = identity_x25519_secret(identity);

    std::array<std::uint8_t, 32> from_secret{};
    ASSERT_EQ(crypto_scalarmult_base(from_secret.data(), secret.data()), 0);
    std::array<std::uint8_t, 32> montgomery{};
    ASSERT_EQ(crypto_sign_ed25519_pk_to_curve25519(montgomery.data(), identity.public_key().ed25519_bytes().data()), 0);
    EXPECT_EQ(from_secret, montgomery);

    // The value is the scalar before clamping; clamped, it is libsodium's own conversion.
    const auto pair = identity.ed25519_to_bytes();
    std::array<std::uint8_t, 32> converted{};
    ASSERT_EQ(crypto_sign_ed25519_sk_to_curve25519(converted.data(), pair.data()), 0);
    auto clamped = secret;
    clamped[0] &= 248;
    clamped[31] &= 127;
    clamped[31] |= 64;
    EXPECT_EQ(clamped, converted);
  }
}

}  // namespace
}  // namespace corvetail::core
