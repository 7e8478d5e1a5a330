#pragma once
// Send-path log lines never show a file name; at most its extension, and only a short plain
// one, so that nothing of the name can slip through.
#include <string>
#include <string_view>

namespace corvetail::app {

/// The text after the last "." when it is 1 to 8 ASCII letters or digits; otherwise "".
std::string log_safe_extension(std::string_view name);

}  // namespace corvetail::app
