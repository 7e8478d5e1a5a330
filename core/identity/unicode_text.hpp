#pragma once
// The Unicode operations recovery phrases need that take ICU's tables: normalisation and full
// case folding. Invalid UTF-8 never fails here: it becomes U+FFFD, which no word list contains.
// Checking, trimming and splitting UTF-8 live in p2p/util/utf8.hpp.
#include <string>
#include <string_view>

#include "p2p/util/result.hpp"

namespace corvetail::core {

/// Compatibility decomposition (NFKD) of UTF-8 text. Fails only when ICU's normalisation data
/// cannot be loaded (a broken installation).
Result<std::string> nfkd(std::string_view text);

/// Full Unicode lower-casing, independent of the user's locale.
std::string to_lower_full(std::string_view text);

}  // namespace corvetail::core
