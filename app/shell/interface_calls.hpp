#pragma once
// The dispatcher a running interface calls, installed before the interface opens: every
// subsystem's commands over the node's shared state, with the interface's events and the
// shell's services.
#include <memory>

#include "app/dispatch/command_dispatcher.hpp"
#include "app/shell/interface_start.hpp"
#include "app/shell/shell_plugins.hpp"

namespace corvetail::app {

std::shared_ptr<CommandDispatcher> install_dispatcher(InterfaceStart& node, std::shared_ptr<ShellServices> shell);

/// Commands to `dispatcher`, plugin names to `plugins`.
CallHandler interface_calls(std::shared_ptr<CommandDispatcher> dispatcher, CallHandler plugins);

}  // namespace corvetail::app
