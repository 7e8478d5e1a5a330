/*
 * Tries the window first when the launch allows it, and otherwise serves the browser interface.
 */
#include "app/shell/run_interface.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>

#include "app/shell/browser/browser_mode.hpp"
#include "app/shell/window_module.hpp"

namespace corvetail::app {
namespace {

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as no display.
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

tl::expected<void, std::string> run_interface(InterfaceStart& node) {
  if (!node.flags.browser && has_display()) {
#ifdef CORVETAIL_HAS_WINDOW
    // Only an empty result falls through to the browser. A window that did run ends the call with
    // its own result, so closing it does not open the browser interface.
    if (auto ran = run_window_module(node)) return *ran;
#else
    spdlog::warn("[VENTANA] este programa se compiló sin ventana (falta WebKitGTK 4.1)");
#endif
    spdlog::info("[VENTANA] la interfaz se sirve en el navegador");
  }
  return run_browser_interface(node, node.flags.ui_port);
}

}  // namespace corvetail::app
