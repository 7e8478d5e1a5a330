/*
 * Builds one dispatcher over the node's state and wraps it, beside a plugin handler, as a single
 * handler for the interface's calls.
 */
#include "app/shell/interface_calls.hpp"

#include "app/dispatch/command_tables.hpp"

namespace corvetail::app {

std::shared_ptr<CommandDispatcher> install_dispatcher(InterfaceStart& node, std::shared_ptr<ShellServices> shell) {
  CommandEnv env{node.state, node.events, std::move(shell), node.pchat};
  return std::make_shared<CommandDispatcher>(std::move(env), node.io, all_command_tables());
}

CallHandler interface_calls(std::shared_ptr<CommandDispatcher> dispatcher, CallHandler plugins) {
  // The closure holds its own share of the dispatcher, so the dispatcher lives as long as the
  // handler.
  return route_interface_calls(
      [dispatcher = std::move(dispatcher)](Invocation& invocation) { return dispatcher->dispatch_command(invocation); },
      std::move(plugins));
}

}  // namespace corvetail::app
