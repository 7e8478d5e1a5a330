#pragma once
// The few Unicode operations recovery phrases need (ICU underneath). Invalid UTF-8 never
// fails here: it becomes U+FFFD, which no word list contains.
#include <string>
#include <string_view>
#include <vector>

namespace corvetail::core {

/// Compatibility decomposition (NFKD) of UTF-8 text.
std::string nfkd(std::string_view text);

/// Full Unicode lower-casing, independent of the user's locale.
std::string to_lower_full(std::string_view text);

/// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

/// The words of a text split at runs of Unicode white space; no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);

/// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace corvetail::core
