#pragma once
// The settings the interface may read through `get_config_value`: only those the page asks
// for. Every other key is refused, so that a setting added later (a key, a capability, a
// private chat's slot) is never readable from the web view unless it is put here on purpose.
#include <string_view>

namespace corvetail::app {

inline constexpr const char* kSettingNotReadable = "Esa configuración no se puede leer desde aquí";

/// True for the keys the page reads.
bool is_readable_setting(std::string_view key);

}  // namespace corvetail::app
