#pragma once
// BIP-39 recovery phrases over the English word list: checking a phrase, turning entropy
// into words, fresh phrases, and the 64-byte seed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

using Bip39Seed = std::array<std::uint8_t, 64>;

/// Checks a phrase (NFKD-normalised, split at white space) against the word count, the
/// word list and the checksum, and returns its entropy. The error texts name the reason:
/// "mnemonic has an invalid word count: …", "mnemonic contains an unknown word (word N)"
/// (N counted from 0), "the mnemonic has an invalid checksum".
Result<Bytes> bip39_parse(std::string_view phrase);

/// The phrase of 16, 20, 24, 28 or 32 bytes of entropy; other sizes are a caller's bug.
std::string bip39_phrase_from_entropy(ByteView entropy);

/// A phrase of `word_count` words (12, 15, 18, 21 or 24) from fresh random entropy.
Result<std::string> bip39_generate_phrase(std::size_t word_count);

/// PBKDF2-HMAC-SHA512 of the NFKD phrase, salt "mnemonic" + NFKD passphrase, 2048 rounds.
/// The caller wipes the seed when done with it.
Result<Bip39Seed> bip39_seed(std::string_view phrase, std::string_view passphrase);

}  // namespace corvetail::core
