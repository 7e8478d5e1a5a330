#pragma once
// The program's build identifier: ten lower-case hex digits fixed when the program is built.
#include <string_view>

namespace corvetail::app {

std::string_view build_id();

}  // namespace corvetail::app
