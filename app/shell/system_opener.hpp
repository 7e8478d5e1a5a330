#pragma once
// Opening a web address with the user's own programs ("xdg-open"), started without a shell and
// not waited for. Only http and https addresses go: a link from a peer must never open a local
// file or start a handler of another scheme.
#include <string_view>

namespace corvetail::app {

bool is_web_address(std::string_view url);

/// False when the address is refused or the opener cannot start; does not wait for it.
bool open_with_system(std::string_view url);

}  // namespace corvetail::app
