#include "app/shell/window/window_mode.hpp"

#include <spdlog/spdlog.h>

#include "app/shell/desktop_shell.hpp"
#include "app/shell/interface_calls.hpp"
#include "app/shell/program_heartbeat.hpp"
#include "app/shell/window/webkit_window.hpp"
#include "app/shell/window/window_leave_guard.hpp"

namespace corvetail::app {

std::optional<tl::expected<void, std::string>> run_window_interface(InterfaceStart& node) {
  auto window = WebkitWindow::open({ui::embedded_assets(), std::string(ui::content_security_policy()),
                                    [grants = node.state.granted_paths](const std::string& path) { grants->grant(path); }});
  if (!window) {
    spdlog::warn("[VENTANA] no se pudo abrir la ventana: {}", window.error());
    return std::nullopt;
  }
  auto shell = std::make_shared<DesktopShell>((*window)->clipboard());
  // The dispatcher is in place before the page can call anything.
  auto dispatcher = install_dispatcher(node, shell);
  (*window)->set_calls(interface_calls(dispatcher, [window = window->get(), shell](Invocation& invocation) {
    return window->serve_window_plugin(invocation) || serve_common_plugin(invocation, *shell);
  }));
  node.events->set_target((*window)->events());
  // While something of the user's own has no copy on a storage node, closing asks first.
  WindowLeaveGuard leave_guard(**window, node.state.leave_guard, node.events);
  spdlog::info("[VENTANA] interfaz en su ventana");
  {
    ProgramHeartbeat heartbeat(node.io, node.state.timers, (*window)->events());
    (*window)->run();
  }
  node.events->set_target(nullptr);
  return tl::expected<void, std::string>();
}

}  // namespace corvetail::app
