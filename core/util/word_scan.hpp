#pragma once
// Where a word begins, scanning back from a position. The log redaction hides names that sit
// just before an id, and finds their first character with this scan. A word character is a
// Unicode letter or number of any script (ASCII included), '-' or '_'; every other character
// ends a word, '.', '/', ':', '=' and blanks among them.
//
//   auto word = word_start_before("key=abc-def_9", 13);   // position 4, 'a', stopped
#include <cstddef>
#include <optional>
#include <string_view>

namespace corvetail::core {

struct WordStart {
  /// Byte offset of the word's first character; the end position itself when the word is empty.
  std::size_t position = 0;
  /// That character; none when the word is empty.
  std::optional<char32_t> first;
  /// Set when the walk stopped at a non-word character, clear when it reached the text's start.
  bool stopped = false;
};

/// A Unicode letter (the Alphabetic property) or number (general category Nd, Nl or No).
bool is_alphanumeric(char32_t c);

/// The run of word characters that ends at `end` (a character boundary of UTF-8 `text`).
/// An ill-formed byte counts as a non-word character.
WordStart word_start_before(std::string_view text, std::size_t end);

}  // namespace corvetail::core
