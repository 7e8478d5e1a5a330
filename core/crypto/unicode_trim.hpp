#pragma once
// Trimming of key texts typed or pasted by people: leading and trailing Unicode white space
// (the White_Space property) in UTF-8 text.
#include <string_view>

namespace corvetail::core {

std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace corvetail::core
