/*
 * Checks the BIP-39 functions: word lookup, phrase from entropy and back, and the seed derived
 * from a phrase. The hex helpers turn the text of the JSON vectors into bytes and results back
 * into text, so the vector test runs each entry through bip39_phrase_from_entropy, bip39_parse and
 * bip39_seed. The other tests use phrases written in place or freshly generated ones, and share no
 * state.
 */
#include "core/identity/bip39.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/identity/bip39_word_list.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core {
namespace {

// The digits are lower case and two per byte, since the results are compared as text with the hex
// in the vector file.
std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

Bytes from_hex(std::string_view hex) {
  Bytes out;
  // Writing the bound as i + 1 < size avoids the wrap-around that size - 1 would give on an empty
  // string. An odd last digit is dropped, and std::stoi throws on a pair that does not begin with
  // a hex digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

nlohmann::json published_vectors() {
  std::ifstream file(support::test_data_dir() + "/bip39/vectors-english.json");
  return nlohmann::json::parse(file);
}

TEST(Bip39WordList, EveryWordFindsItsOwnIndex) {
  for (std::size_t index = 0; index < kBip39WordCount; ++index) {
    ASSERT_EQ(bip39_word_index(bip39_english_words[index]), index) << bip39_english_words[index];
  }
  EXPECT_EQ(bip39_english_words.front(), "abandon");
  EXPECT_EQ(bip39_english_words.back(), "zoo");
  // The lookup wants the whole word in lower case: neither a prefix nor a capital is forgiven.
  EXPECT_FALSE(bip39_word_index("abando"));
  EXPECT_FALSE(bip39_word_index(""));
  EXPECT_FALSE(bip39_word_index("Abandon"));
}

TEST(Bip39, PublishedVectors) {
  const auto vectors = published_vectors();
  const std::string passphrase = vectors["passphrase"];
  // Without this check an empty list would let the loop below pass without comparing anything.
  ASSERT_FALSE(vectors["english"].empty());
  for (const auto& vector : vectors["english"]) {
    const std::string entropy_hex = vector[0];
    const std::string phrase = vector[1];
    const std::string seed_hex = vector[2];
    SCOPED_TRACE(phrase);
    EXPECT_EQ(bip39_phrase_from_entropy(from_hex(entropy_hex)), phrase);
    auto entropy = bip39_parse(phrase);
    ASSERT_TRUE(entropy) << entropy.error().message;
    EXPECT_EQ(to_hex(*entropy), entropy_hex);
    auto seed = bip39_seed(phrase, passphrase);
    ASSERT_TRUE(seed);
    EXPECT_EQ(to_hex(*seed), seed_hex);
  }
}

TEST(Bip39, SeedNormalisesPhraseAndPassphrase) {
  // "é" precomposed and decomposed must give the same seed.
  auto composed = bip39_seed("abandon", "caf\xc3\xa9");
  // The escapes are "e" followed by the combining accent U+0301, against the single character
  // U+00E9 above. The lone word "abandon" would not parse as a phrase, yet bip39_seed accepts it:
  // it checks neither the word count nor the checksum.
  auto decomposed = bip39_seed("abandon", "cafe\xcc\x81");
  ASSERT_TRUE(composed && decomposed);
  EXPECT_EQ(*composed, *decomposed);
  auto empty = bip39_seed("abandon", "");
  ASSERT_TRUE(empty);
  EXPECT_NE(*empty, *composed);
}

TEST(Bip39, ParseFailures) {
  const std::string twelve =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  struct Case {
    std::string phrase;
    std::string message;
  };
  // Words are numbered from 0, so a misspelt twelfth word is "word 11". substr(8) cuts the first
  // "abandon " so that "zzz" takes its place and the count stays at twelve. Twelve times "abandon"
  // has known words and a right count, which leaves the checksum as the thing that fails.
  const std::vector<Case> cases = {
      {"", "mnemonic has an invalid word count: 0. Word count must be 12, 15, 18, 21, or 24"},
      {"abandon about",
       "mnemonic has an invalid word count: 2. Word count must be 12, 15, 18, 21, or 24"},
      {twelve + " about", "mnemonic has an invalid word count: 13. Word count must be 12, 15, 18, 21, or 24"},
      {"zzz " + twelve.substr(8), "mnemonic contains an unknown word (word 0)"},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abaut",
       "mnemonic contains an unknown word (word 11)"},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
       "the mnemonic has an invalid checksum"},
      {"ABANDON abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
       "mnemonic contains an unknown word (word 0)"},
  };
  for (const auto& c : cases) {
    auto parsed = bip39_parse(c.phrase);
    ASSERT_FALSE(parsed) << c.phrase;
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

TEST(Bip39, ParseSplitsAtAnyWhiteSpace) {
  // The bytes before "about" are U+3000, the ideographic space. The literal is split there because
  // "a" and "b" are hex digits and would otherwise be read as part of the \x80 escape.
  const std::string spaced =
      "  abandon\tabandon abandon abandon  abandon abandon abandon abandon abandon abandon "
      "abandon\xe3\x80\x80" "about\n";
  EXPECT_TRUE(bip39_parse(spaced));
}

TEST(Bip39, GeneratedPhrasesParse) {
  for (std::size_t words : {12u, 15u, 18u, 21u, 24u}) {
    auto phrase = bip39_generate_phrase(words);
    ASSERT_TRUE(phrase);
    auto entropy = bip39_parse(*phrase);
    ASSERT_TRUE(entropy) << entropy.error().message;
    // Each word carries 11 bits and one bit in 33 is checksum: 12 words are 132 bits, of which 128
    // are entropy, and 24 words are 264 bits, of which 256 are.
    EXPECT_EQ(entropy->size() * 8, words * 11 * 32 / 33);
  }
  EXPECT_NE(*bip39_generate_phrase(12), *bip39_generate_phrase(12));
  EXPECT_FALSE(bip39_generate_phrase(13));
}

}  // namespace
}  // namespace corvetail::core
