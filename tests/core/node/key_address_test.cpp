/*
 * Checks how a 32-byte key becomes a short text address and how optional decimal text is read as a
 * 64-bit number, with bad text giving no value.
 */
#include "core/node/key_address.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

TEST(KeyAddress, IsThirtyTwoUrlSafeCharactersWithoutPadding) {
  std::array<std::uint8_t, 32> key{};
  for (int fill : {0x00, 0xfb, 0xff}) {
    key.fill(static_cast<std::uint8_t>(fill));
    auto address = sha256_base64_of_key(key);
    EXPECT_EQ(address.size(), 32u);
    EXPECT_EQ(address.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
}

// 32 base64 characters carry 24 bytes, so the address holds the first 24 of the hash's 32; 24
// divides by three, hence no padding.
TEST(KeyAddress, KnownKeyGivesKnownAddress) {
  // SHA-256 of 32 zero bytes starts 66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3.
  std::array<std::uint8_t, 32> key{};
  EXPECT_EQ(sha256_base64_of_key(key), "Zmh6rfhivXdsj8GLjp-OIAiXFIVu4jOz");
}

TEST(ParseOptionalU64, ReadsTrimmedDecimalsOnly) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::uint64_t> expected;
  };
  // Unicode spaces are trimmed too and one plus sign is allowed. The largest 64-bit value is read,
  // and one more gives nothing instead of wrapping.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {" 42 \n", 42},
      {"\u00a042\u3000", 42},
      {"+7", 7},
      {"-1", std::nullopt},
      {"4 2", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_optional_u64(c.text), c.expected) << (c.text ? *c.text : "<absent>");
  }
}

}  // namespace
}  // namespace corvetail::core
