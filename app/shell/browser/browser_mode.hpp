#pragma once
// The interface in the user's browser: the loopback server, its address printed on the
// program's output as "Interfaz: http://127.0.0.1:<port>/#key=<key>", until a stop signal.
#include <cstdint>
#include <string>
#include <tl/expected.hpp>

#include "app/shell/interface_start.hpp"

namespace corvetail::app {

tl::expected<void, std::string> run_browser_interface(InterfaceStart& node, std::uint16_t port);

}  // namespace corvetail::app
