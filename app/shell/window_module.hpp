#pragma once
// The window lives in a shared module of its own ("corvetail-window.so", beside the program),
// loaded only when a window is to open: GTK, WebKitGTK and their hundred-odd libraries then
// stay out of every launch that serves the interface to a browser or runs without a display.
// The module's undefined symbols resolve against the program, which exports its own.
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "app/shell/interface_start.hpp"

namespace corvetail::app {

/// The module's one entry point, looked up by this name: the window's run (see window_mode.hpp),
/// written into `ran`. The entry has C linkage, so that its name is the one looked up, and such
/// a function returns no C++ type: the result goes out through the caller's object instead.
inline constexpr const char* kWindowEntryName = "corvetail_run_window_interface";
using WindowEntry = void (*)(InterfaceStart& node, std::optional<tl::expected<void, std::string>>& ran);

/// File name of the module, in the program's own folder.
inline constexpr const char* kWindowModuleFileName = "corvetail-window.so";

/// Loads the module and runs the window; nothing (no value) when the module cannot load or the
/// window cannot open, and the caller then serves the interface to a browser.
std::optional<tl::expected<void, std::string>> run_window_module(InterfaceStart& node);

}  // namespace corvetail::app
