#pragma once
// The interface in the user's browser: the loopback server, and the forwarding file that opens
// it (page_file.hpp), named on the program's output as "Interfaz: file:///…/page-<port>.html",
// until a stop signal.
#include <cstdint>
#include <string>
#include <tl/expected.hpp>

#include "app/shell/interface_start.hpp"

namespace corvetail::app {

tl::expected<void, std::string> run_browser_interface(InterfaceStart& node, std::uint16_t port);

}  // namespace corvetail::app
