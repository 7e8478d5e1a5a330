#pragma once
// Names of content-addressed objects and fragments as they are used in paths, unchanged.
#include <string_view>

namespace corvetail::core {

/// 1 to 128 bytes of ASCII letters, digits, "-" and "_", and no reserved device name of
/// Windows (CON, PRN, AUX, NUL, COM0-9, LPT0-9, in any case). Every content id is one.
bool is_safe_object_name(std::string_view name);

}  // namespace corvetail::core
