/*
 * Checks base58 encoding and decoding against a table of hex and text pairs, then the exact error
 * text for rejected characters. The table's bytes pass through hex_decode first, so a fault in the
 * hex decoder fails these tests too.
 */
#include "p2p/util/base58.hpp"

#include <gtest/gtest.h>

#include "p2p/util/hex.hpp"

namespace corvetail {
namespace {

// Bitcoin's published base58 encode/decode vectors.
struct Base58Vector {
  const char* hex;
  const char* text;
};
// Each leading zero byte becomes one '1', so ten zero bytes give ten '1's. Otherwise the bytes are
// one big number: 0x61 is 97 = 1 * 58 + 39, written "2g".
constexpr Base58Vector kBase58Vectors[] = {
    {"", ""},
    {"61", "2g"},
    {"626262", "a3gV"},
    {"636363", "aPEr"},
    {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
    {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
    {"516b6fcd0f", "ABnLTmg"},
    {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
    {"572e4794", "3EFU7m"},
    {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
    {"10c8511e", "Rt5zm"},
    {"00000000000000000000", "1111111111"},
};

TEST(Base58, PublishedVectorsBothWays) {
  for (const Base58Vector& v : kBase58Vectors) {
    const Bytes bytes = hex_decode(v.hex).value();
    EXPECT_EQ(base58_encode(bytes), v.text) << v.hex;
    EXPECT_EQ(base58_decode(v.text).value(), bytes) << v.text;
  }
}

TEST(Base58, RefusesCharactersOutsideTheAlphabet) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"0abc", "provided string contained invalid character '0' at byte 0"},
      {"abIc", "provided string contained invalid character 'I' at byte 2"},
      {"1l", "provided string contained invalid character 'l' at byte 1"},
      {"ab\xc3\xb1", "provided string contained non-ascii character starting at byte 2"},
  };
  for (const Case& c : cases) {
    auto decoded = base58_decode(c.text);
    // Stops the test here, since error() may only be read when there is no value.
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error().message, c.error);
  }
}

}  // namespace
}  // namespace corvetail
