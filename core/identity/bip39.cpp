/*
 * Converts between recovery phrases, the entropy they encode and the seed derived from them.
 * Parsing packs each word's 11-bit list index into one bit string, splits it into entropy and
 * checksum, and compares the checksum with the first bits of the entropy's SHA-256; building a
 * phrase runs the same layout the other way. Generating a phrase feeds random bytes to that
 * builder. The seed is computed from the phrase's text, not its entropy.
 */
#include "core/identity/bip39.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <stdexcept>
#include <vector>

#include "core/identity/bip39_word_list.hpp"
#include "core/identity/unicode_text.hpp"
#include "p2p/util/sodium.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

constexpr std::size_t kBitsPerWord = 11;
constexpr int kPbkdf2Rounds = 2048;

// Three words carry 33 bits, 32 of entropy and 1 of checksum, so a multiple of 3 keeps the
// divisions by 33 exact.
bool is_valid_word_count(std::size_t count) { return count >= 12 && count <= 24 && count % 3 == 0; }

std::array<std::uint8_t, 32> sha256(ByteView data) {
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), data.data(), data.size());
  return digest;
}

// Bits count from the most significant: index 10 is in byte 1, shifted right by 5.
bool bit_at(ByteView bytes, std::size_t index) { return (bytes[index / 8] >> (7 - index % 8)) & 1; }

// Wipes a buffer that held secret material when it leaves scope.
struct WipeOnExit {
  // The address is taken once, so the buffer must not grow or be reassigned afterwards. Declared
  // after its buffer, the guard is destroyed first and wipes memory that is still owned.
  void* data;
  std::size_t size;
  ~WipeOnExit() { sodium_memzero(data, size); }
};

}  // namespace

Result<Bytes> bip39_parse(std::string_view phrase) {
  auto decomposed = nfkd(phrase);
  if (!decomposed) return tl::unexpected(decomposed.error());
  std::string& normalized = *decomposed;
  WipeOnExit wipe_normalized{normalized.data(), normalized.size()};
  const auto words = split_white_space(normalized);
  if (!is_valid_word_count(words.size())) {
    return fail("mnemonic has an invalid word count: " + std::to_string(words.size()) +
                ". Word count must be 12, 15, 18, 21, or 24");
  }
  // Twelve words give 132 bits, 4 of checksum and 128 of entropy; 24 words give 264, 8 and 256.
  const std::size_t total_bits = words.size() * kBitsPerWord;
  const std::size_t checksum_bits = total_bits / 33;
  const std::size_t entropy_bits = total_bits - checksum_bits;

  // All words' bits in order, entropy first, then the checksum bits.
  Bytes bits((total_bits + 7) / 8, 0);
  WipeOnExit wipe_bits{bits.data(), bits.size()};
  for (std::size_t position = 0; position < words.size(); ++position) {
    const auto index = bip39_word_index(words[position]);
    if (!index) return fail("mnemonic contains an unknown word (word " + std::to_string(position) + ")");
    for (std::size_t bit = 0; bit < kBitsPerWord; ++bit) {
      // The highest of the 11 bits goes first. The second word starts at bit 11, which is byte 1
      // with mask 0x10.
      if ((*index >> (kBitsPerWord - 1 - bit)) & 1) {
        const std::size_t at = position * kBitsPerWord + bit;
        bits[at / 8] |= static_cast<std::uint8_t>(0x80 >> (at % 8));
      }
    }
  }
  // The entropy is a multiple of 32 bits, so this copy takes whole bytes and none of the checksum.
  Bytes entropy(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(entropy_bits / 8));
  const auto digest = sha256(entropy);
  for (std::size_t bit = 0; bit < checksum_bits; ++bit) {
    if (bit_at(digest, bit) != bit_at(bits, entropy_bits + bit)) {
      sodium_memzero(entropy.data(), entropy.size());
      return fail("the mnemonic has an invalid checksum");
    }
  }
  return entropy;
}

std::string bip39_phrase_from_entropy(ByteView entropy) {
  if (entropy.size() < 16 || entropy.size() > 32 || entropy.size() % 4 != 0) {
    throw std::invalid_argument("BIP-39 entropy must be 16 to 32 bytes, a multiple of 4");
  }
  const std::size_t entropy_bits = entropy.size() * 8;
  const std::size_t checksum_bits = entropy_bits / 32;
  const auto digest = sha256(entropy);
  auto bit = [&](std::size_t index) {
    // The digest is read as if it followed the entropy, which supplies the checksum bits without
    // building a joined buffer.
    return index < entropy_bits ? bit_at(entropy, index) : bit_at(digest, index - entropy_bits);
  };
  const std::size_t word_count = (entropy_bits + checksum_bits) / kBitsPerWord;
  std::string phrase;
  for (std::size_t word = 0; word < word_count; ++word) {
    std::size_t index = 0;
    // Eleven bits give at most 2047, the last index of the word list.
    for (std::size_t b = 0; b < kBitsPerWord; ++b) index = (index << 1) | bit(word * kBitsPerWord + b);
    if (word > 0) phrase += ' ';
    phrase += bip39_english_words[index];
  }
  return phrase;
}

Result<std::string> bip39_generate_phrase(std::size_t word_count) {
  if (!is_valid_word_count(word_count)) {
    return fail("mnemonic has an invalid word count: " + std::to_string(word_count) +
                ". Word count must be 12, 15, 18, 21, or 24");
  }
  ensure_sodium();
  // Multiplying before dividing keeps this exact: 12 * 11 * 32 / 33 / 8 is 16 bytes, and 24 words
  // give 32.
  std::vector<std::uint8_t> entropy(word_count * kBitsPerWord * 32 / 33 / 8);
  WipeOnExit wipe{entropy.data(), entropy.size()};
  randombytes_buf(entropy.data(), entropy.size());
  return bip39_phrase_from_entropy(entropy);
}

// Neither the word list nor the checksum is consulted, so a mistyped phrase still yields a seed, a
// different one; bip39_parse is what detects the mistake.
Result<Bip39Seed> bip39_seed(std::string_view phrase, std::string_view passphrase) {
  auto decomposed_phrase = nfkd(phrase);
  if (!decomposed_phrase) return tl::unexpected(decomposed_phrase.error());
  std::string& password = *decomposed_phrase;
  WipeOnExit wipe_password{password.data(), password.size()};
  auto decomposed_passphrase = nfkd(passphrase);
  if (!decomposed_passphrase) return tl::unexpected(decomposed_passphrase.error());
  std::string salt = "mnemonic" + *decomposed_passphrase;
  // The salt now holds its own copy of the passphrase, so this one is wiped at once and the salt
  // when the function ends.
  sodium_memzero(decomposed_passphrase->data(), decomposed_passphrase->size());
  WipeOnExit wipe_salt{salt.data(), salt.size()};
  Bip39Seed seed{};
  const int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                   reinterpret_cast<const unsigned char*>(salt.data()),
                                   static_cast<int>(salt.size()), kPbkdf2Rounds, EVP_sha512(),
                                   static_cast<int>(seed.size()), seed.data());
  if (ok != 1) return fail("PBKDF2-HMAC-SHA512 failed");
  return seed;
}

}  // namespace corvetail::core
