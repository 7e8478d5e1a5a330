// The legacy recovery index as earlier versions sealed it, sealed here by hand with libsodium.
#include "core/crypto/legacy_index_seal.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace corvetail::core {
namespace {

// Built on the first call and shared by both tests. The secret is a fixed run of 0x42 bytes, so
// the derived keys are the same on each run.
const IndexKeys& keys() {
  static const IndexKeys index_keys = [] {
    std::array<std::uint8_t, 32> secret{};
    secret.fill(0x42);
    return derive_index_keys(PchatSecret(secret));
  }();
  return index_keys;
}

// Layout: two header bytes, a 12-byte nonce from offset 2, the ciphertext from offset 14, then the
// 16-byte tag. A 4-byte plaintext gives 34 bytes.
Bytes hand_seal(ByteView plaintext, const PchatSecret& key) {
  const std::string_view ad = "pchat/v1/index";
  Bytes sealed(14 + plaintext.size() + 16);
  sealed[0] = 0x01;
  sealed[1] = 0x01;
  randombytes_buf(sealed.data() + 2, 12);
  unsigned long long written = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data() + 14, &written, plaintext.data(), plaintext.size(),
                                            as_bytes(ad).data(), ad.size(), nullptr, sealed.data() + 2, key.data());
  return sealed;
}

TEST(LegacyIndex, OpensWhatEarlierVersionsSealed) {
  const Bytes version_three = {0x08, 0x03, 0x30, 0x01};  // version 3, inbox epoch 1
  const auto index = open_legacy_index(keys(), hand_seal(version_three, keys().index_key));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->version, 3u);
  EXPECT_EQ(index->inbox_epoch, 1u);
}

TEST(LegacyIndex, Refusals) {
  Bytes other_key_bytes(32, 0x01);
  const PchatSecret other_key(std::span<const std::uint8_t, 32>(other_key_bytes.data(), 32));
  // At 40 bytes this is longer than the 30 bytes of overhead, so the second header byte is what
  // gets it refused, not its length.
  Bytes version_two(40, 0);
  version_two[0] = 0x01;
  version_two[1] = 0x02;
  // One byte short of 14 + 16, with a valid header, so the length is the fault.
  Bytes short_one(29, 0);
  short_one[0] = short_one[1] = 0x01;
  // One byte past 1 MiB. The 0x01 fill also makes a valid header, which leaves size as the first
  // thing to refuse.
  Bytes oversized(1'048'577, 0x01);
  struct Case {
    const char* name;
    Bytes sealed;
    RecordError error;
  };
  // The last two cases differ in where they stop: the foreign key fails the tag check, while the
  // last one passes it and fails in decoding, because 0x0a 0x05 announces five bytes and one
  // follows.
  const Case cases[] = {
      {"over 1 MiB", oversized, RecordError::TooLarge},
      {"one byte", {0x01}, RecordError::BadFormat},
      {"01 02", version_two, RecordError::UnsupportedVersion},
      {"29 bytes", short_one, RecordError::BadFormat},
      {"another key", hand_seal(Bytes{0x08, 0x03}, other_key), RecordError::Decrypt},
      {"opens but is no index", hand_seal(Bytes{0x0a, 0x05, 0x01}, keys().index_key), RecordError::BadFormat},
  };
  for (const Case& c : cases) {
    const auto index = open_legacy_index(keys(), c.sealed);
    ASSERT_FALSE(index) << c.name;
    EXPECT_EQ(index.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace corvetail::core
