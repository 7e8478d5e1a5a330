#pragma once
// Shortening texts to a byte limit without cutting a character in two.
#include <cstddef>
#include <string_view>

namespace corvetail::core {

/// The longest prefix of `text` with at most `max_bytes` bytes that ends on a character
/// boundary; a view of the same bytes. Never allocates; looks at no more than `max_bytes` bytes.
std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace corvetail::core
