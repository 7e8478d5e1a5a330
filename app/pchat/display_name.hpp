#pragma once
// Names that other people chose (in chat links, in their messages) as this node shows them.
#include <string>
#include <string_view>

namespace corvetail::app {

inline constexpr std::size_t kShownNameMaxChars = 64;

/// The name without control characters (U+0000–U+001F, U+007F–U+009F), without Unicode white
/// space at either end, and cut to its first `max_chars` characters (not bytes).
std::string clean_display_name(std::string_view name, std::size_t max_chars = kShownNameMaxChars);

}  // namespace corvetail::app
