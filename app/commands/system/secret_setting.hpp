#pragma once
// Settings the interface may not read through `get_config_value`: the families that hold keys
// or the capabilities that stand for them. Each has its own command where the interface needs it.
#include <string_view>

namespace corvetail::app {

inline constexpr const char* kSecretSettingRefused = "Esa configuración es privada y no se puede leer desde aquí";

/// True for the private network's key, live-album manifest keys and the private chats'
/// settings (inbox slots, handed-out link texts, reply targets and requests).
bool is_secret_setting(std::string_view key);

}  // namespace corvetail::app
