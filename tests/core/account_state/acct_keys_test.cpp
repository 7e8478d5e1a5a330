/*
 * Checks the text keys under which account records are filed and the small values stored with
 * them. Builders join a prefix with one or two ids, and the matching parsers give the ids back or
 * nothing when the key is not in the exact form. The last test covers the id rules, the fixed-size
 * number encodings and the settings that are stored as a single character.
 */
#include "core/account_state/acct_keys.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

using IdPair = std::optional<std::pair<std::string_view, std::string_view>>;

TEST(AcctKeysTest, EveryFamilyIsFormedAndReadBack) {
  // The letter a is also a hex digit, so this is a well-formed 32-digit id; below, upper case and
  // a 33rd digit are refused.
  const std::string group(32, 'a');
  EXPECT_EQ(acct_family_key(acct_prefix::group, group), "grp/" + group);
  EXPECT_EQ(strip_hex_id_prefix("gkey/" + group, acct_prefix::group_key), group);
  EXPECT_EQ(strip_hex_id_prefix("chat/" + group, acct_prefix::chat), group);
  EXPECT_FALSE(strip_hex_id_prefix("chat/" + std::string(32, 'A'), acct_prefix::chat));
  EXPECT_FALSE(strip_hex_id_prefix("grp/" + group + "0", acct_prefix::group));

  LinkToken token{};
  // Byte i becomes 0xF0 + i, so the sixteen bytes run from f0 to ff and a swapped or lost byte
  // would show in the key.
  for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(0xF0 + i);
  const std::string link = link_key(token);
  EXPECT_EQ(link, "lnk/f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  EXPECT_EQ(parse_link_key(link), token);
  EXPECT_FALSE(parse_link_key("lnk/F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF"));
  EXPECT_FALSE(parse_link_key("lnk/f0"));

  EXPECT_EQ(block_key(Bytes{0x00, 0xAB}), "block/00ab");
  EXPECT_EQ(strip_block_prefix(block_key(Bytes{0x00, 0xAB})), "00ab");

  EXPECT_EQ(vault_member_key("cid-1", "album"), "vault/member/cid-1/album");
  EXPECT_EQ(parse_vault_member_key("vault/member/cid-1/album"), (IdPair{{"cid-1", "album"}}));
  EXPECT_EQ(msgdel_key("g", "m"), "msgdel/g/m");
  EXPECT_EQ(parse_msgdel_key("msgdel/g/m"), (IdPair{{"g", "m"}}));

  EXPECT_EQ(strip_inv_prefix("inv/" + group), group);
  EXPECT_FALSE(strip_inv_prefix("inv/"));
  EXPECT_EQ(strip_disc_prefix("mod/disc/p1"), "p1");
  EXPECT_FALSE(strip_disc_prefix("mod/disc/"));
}

TEST(AcctKeysTest, TwoIdKeysParseOnlyInTheirForm) {
  const std::string slug128(128, 's');
  struct Case {
    std::string key;
    // Tells whether the key should parse; the withdrawals table uses it in the same sense.
    bool member;
  };
  // An id of 128 characters passes and one of 129 does not. A dot, a third id or an empty id on
  // either side also makes the key unreadable.
  const Case members[] = {
      {"vault/member/" + slug128 + "/a", true},
      {"vault/member/" + slug128 + "s/a", false},
      {"vault/member/c.d/a", false},
      {"vault/member/c/a/b", false},
      {"vault/member/c/", false},
      {"vault/member//a", false},
      {"vault/member/", false},
  };
  for (const auto& c : members) EXPECT_EQ(parse_vault_member_key(c.key).has_value(), c.member) << c.key;

  const Case withdrawals[] = {
      {"msgdel/g/m", true}, {"msgdel//m", false}, {"msgdel/g/", false}, {"msgdel/g/m/x", false}, {"msgdel/g", false},
  };
  for (const auto& c : withdrawals) EXPECT_EQ(parse_msgdel_key(c.key).has_value(), c.member) << c.key;
}

TEST(AcctKeysTest, IdFormsAndSmallValues) {
  EXPECT_TRUE(is_slug_id("Az09-_"));
  EXPECT_FALSE(is_slug_id(""));
  EXPECT_FALSE(is_slug_id(std::string(129, 'a')));
  EXPECT_FALSE(is_slug_id("a b"));
  std::string enes;
  // Each ñ takes two bytes in UTF-8, so this text is 256 bytes long and still within 128
  // characters.
  for (int i = 0; i < 128; ++i) enes += "ñ";
  EXPECT_TRUE(fits_128_chars(enes)) << "characters, not bytes";
  EXPECT_FALSE(fits_128_chars(enes + "n"));
  EXPECT_FALSE(fits_128_chars(std::string(129, 'a')));

  // Eight bytes, big-endian, in two's complement: -2 is seven FF bytes and then FE. Any sign
  // survives the round trip, and a 7-byte value is refused.
  EXPECT_EQ(encode_counter_value(-2), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(decode_counter_value(encode_counter_value(INT64_MIN)), INT64_MIN);
  EXPECT_FALSE(decode_counter_value(Bytes(7)));

  std::array<std::uint8_t, 32> key{};
  key.fill(9);
  // The value is a 4-byte big-endian version followed by the 32-byte key, which makes 36 bytes; 35
  // are refused.
  const Bytes zero_version = encode_group_key_value(0, key);
  EXPECT_EQ(zero_version.size(), 36u);
  EXPECT_EQ(Bytes(zero_version.begin(), zero_version.begin() + 4), (Bytes{0, 0, 0, 1})) << "0 is written as 1";
  EXPECT_EQ(decode_group_key_value(encode_group_key_value(0x01020304, key))->version, 0x01020304u);
  EXPECT_EQ(decode_group_key_value(zero_version)->key, key);
  EXPECT_FALSE(decode_group_key_value(Bytes(35)));

  // Surrounding white space is dropped before comparing, but case counts, so TRUE does not switch
  // the filter on.
  EXPECT_EQ(content_filter_value(" true\n"), to_bytes("1"));
  EXPECT_EQ(content_filter_value("TRUE"), to_bytes("0"));
  // Here the test is against 0: after trimming, "0" stays off while "00" is a different text and
  // counts as on.
  EXPECT_EQ(allow_from_groups_value(" 0 "), to_bytes("0"));
  EXPECT_EQ(allow_from_groups_value("00"), to_bytes("1"));
}

}  // namespace
}  // namespace corvetail::core
