#pragma once
// The interface in a window, on the program's main thread, until the window closes or a stop
// signal arrives. Nothing (no value) when no window can open here; the caller then serves the
// interface to a browser.
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "app/shell/interface_start.hpp"

namespace corvetail::app {

std::optional<tl::expected<void, std::string>> run_window_interface(InterfaceStart& node);

}  // namespace corvetail::app
