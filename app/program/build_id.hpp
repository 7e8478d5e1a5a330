#pragma once
// What identifies the program's build: fixed when the program is built.
#include <string_view>

namespace corvetail::app {

std::string_view build_id();

/// When the program was built, in the build machine's local time: "YYYY-MM-DD HH:MM".
std::string_view build_timestamp();

}  // namespace corvetail::app
