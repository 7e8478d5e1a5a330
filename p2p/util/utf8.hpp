#pragma once
// UTF-8 text: checking it, cutting it on character boundaries, repairing it, trimming it.
//
// Convention: "well-formed" is the Unicode definition (no overlong forms, no surrogates,
// nothing above U+10FFFF). The boundary functions return views into their argument and never
// allocate; they treat every byte that is not a continuation byte (10xxxxxx) as the start of a
// character, so ill-formed input is cut somewhere harmless instead of failing. White space is
// the Unicode White_Space property; an ill-formed sequence is never white space.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/util/bytes.hpp"

namespace corvetail {

// ---- checking and repairing ---------------------------------------------------------------

/// True when all of `bytes` is well-formed UTF-8 (the empty string is).
bool is_utf8(ByteView bytes);
inline bool is_utf8(std::string_view text) { return is_utf8(as_bytes(text)); }

/// `bytes` as well-formed text: each maximal ill-formed subpart becomes one U+FFFD, the
/// replacement practice of the Unicode standard (and of ICU and most decoders).
std::string utf8_lossy(ByteView bytes);

// ---- boundaries ---------------------------------------------------------------------------

/// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
/// Looks at no more than `max_bytes` + 1 bytes.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

/// The shortest suffix of at least `min_bytes` bytes that begins on a character boundary
/// (the whole text when it is shorter); for ASCII, exactly the last `min_bytes` characters.
std::string_view utf8_suffix(std::string_view text, std::size_t min_bytes);

/// The first `count` characters (the whole text when it has fewer).
std::string_view utf8_first_chars(std::string_view text, std::size_t count);

// ---- white space --------------------------------------------------------------------------

/// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

/// The words of a text split at runs of white space; never an empty word.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace corvetail
