/*
 * Checks base64url in both directions: the encoder leaves padding off unless asked for it, and the
 * decoder takes the unpadded form alone. The last test lists inputs that the decoder must refuse.
 */
#include "p2p/util/base64url.hpp"

#include <gtest/gtest.h>

namespace corvetail {
namespace {

// RFC 4648 section 10, in the URL-safe alphabet.
struct Base64UrlVector {
  const char* plain;
  const char* padded;
  const char* unpadded;
};
constexpr Base64UrlVector kBase64UrlVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
};

TEST(Base64Url, RfcVectors) {
  for (const Base64UrlVector& v : kBase64UrlVectors) {
    EXPECT_EQ(base64url_encode(as_bytes(v.plain), Base64Padding::Padded), v.padded);
    EXPECT_EQ(base64url_encode(as_bytes(v.plain)), v.unpadded);
    EXPECT_EQ(base64url_decode(v.unpadded).value(), to_bytes(v.plain));
  }
}

TEST(Base64Url, UsesTheUrlSafeAlphabet) {
  // These 24 bits split into the six-bit values 62, 63, 62, 63, the two places where the URL-safe
  // alphabet differs from the standard one.
  const Bytes bytes{0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64url_encode(bytes), "-_-_");
  EXPECT_EQ(base64url_decode("-_-_").value(), bytes);
}

TEST(Base64Url, LengthsOfKeysAndSignatures) {
  // Unpadded length is 4n/3 rounded up: 32 bytes need 42.67, so 43 characters.
  EXPECT_EQ(base64url_encode(Bytes(24, 0x5a)).size(), 32u);
  EXPECT_EQ(base64url_encode(Bytes(32, 0x5a)).size(), 43u);
  EXPECT_EQ(base64url_encode(Bytes(64, 0x5a)).size(), 86u);
}

TEST(Base64Url, StrictReader) {
  // "Zh" carries 12 bits for one byte; its last four are 0001, whereas "Zg" leaves them zero.
  for (const char* text : {
           "Zg==",   // padding
           "Zm8=",   // padding
           "Zm9v+g",  // standard alphabet
           "Zm9v/g",  // standard alphabet
           "Zm9vY",  // one character over a whole group
           "Zh",     // unused bits set
           "Zm9",    // unused bits set
           "Zm 9v",  // blank
       }) {
    EXPECT_FALSE(base64url_decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace corvetail
