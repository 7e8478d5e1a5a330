#pragma once
// Opens the interface the way this launch asks: a window where there is a display (DISPLAY or
// WAYLAND_DISPLAY) unless `--browser`, else the browser address on the program's output.
#include <string>
#include <tl/expected.hpp>

#include "app/shell/interface_start.hpp"

namespace corvetail::app {

tl::expected<void, std::string> run_interface(InterfaceStart& node);

}  // namespace corvetail::app
