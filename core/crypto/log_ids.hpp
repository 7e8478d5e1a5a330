#pragma once
// The leading characters of an id as log lines show it (whole UTF-8 characters).
#include <string>
#include <string_view>

namespace corvetail::core {

std::string first_chars(std::string_view text, std::size_t count = 8);

}  // namespace corvetail::core
