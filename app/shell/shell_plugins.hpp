#pragma once
// The calls the shell serves itself rather than the dispatcher: every name that begins
// "plugin:" (opening a link, restarting, the self-update, file dialogs, the window's theme).
// A window adds what only a window has; every shell answers the rest the same way.
//
//   "plugin:opener:open_url" {url}     opens an http or https address with the system: null
//   "plugin:process:restart"           restarts the program (never answered)
//   "plugin:updater:check"             null: this build updates through its package, not by itself
//   "plugin:updater:download|install"  fails "not-available"
//   "plugin:window:set_theme" {theme}  null (a window follows it)
//   "plugin:dialog:open|save"          only in a window; elsewhere a failure sentence
#include <functional>
#include <memory>

#include "app/commands/shell_services.hpp"
#include "app/dispatch/invocation.hpp"

namespace corvetail::app {

inline constexpr std::string_view kPluginPrefix = "plugin:";

/// Takes (true) and answers the invocation, or leaves it untouched (false) for an unknown name.
using CallHandler = std::function<bool(Invocation& invocation)>;

/// The plugins every shell has, answered through `shell`.
bool serve_common_plugin(Invocation& invocation, ShellServices& shell);

/// Plugin names to `plugins`, every other name to `commands`.
CallHandler route_interface_calls(CallHandler commands, CallHandler plugins);

}  // namespace corvetail::app
