#pragma once
// The BIP-39 English word list, compiled into the library from bip39_english.txt.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvetail::core {

inline constexpr std::size_t kBip39WordCount = 2048;

/// The words in list order; the index of a word is its 11-bit value.
extern const std::array<std::string_view, kBip39WordCount> bip39_english_words;

/// The 11-bit value of a word, or nothing when the word is not in the list.
std::optional<std::uint16_t> bip39_word_index(std::string_view word);

}  // namespace corvetail::core
