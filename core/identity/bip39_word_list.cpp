#include "core/identity/bip39_word_list.hpp"

#include <algorithm>

namespace corvetail::core {

std::optional<std::uint16_t> bip39_word_index(std::string_view word) {
  // The list is sorted, so a binary search finds a word's position.
  const auto found = std::lower_bound(bip39_english_words.begin(), bip39_english_words.end(), word);
  if (found == bip39_english_words.end() || *found != word) return std::nullopt;
  return static_cast<std::uint16_t>(found - bip39_english_words.begin());
}

}  // namespace corvetail::core
