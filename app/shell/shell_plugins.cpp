/*
 * Answers the plugin calls that need no window, and builds the handler that splits calls by name.
 * Each branch of serve_common_plugin either responds at once or, for a restart, leaves the call
 * without an answer.
 */
#include "app/shell/shell_plugins.hpp"

#include <nlohmann/json.hpp>

#include "app/commands/command_args.hpp"

namespace corvetail::app {
namespace {

CommandAnswer open_url(const Invocation& invocation, ShellServices& shell) {
  CommandArgs args(invocation.name, invocation.payload);
  auto url = args.text("url");
  if (!url) return command_failure(url.error());
  // The shell decides which addresses it opens; its refusal becomes a failure the page can show.
  if (!shell.open_url(*url)) return command_failure("No se pudo abrir el enlace: solo se abren direcciones http y https");
  return null_answer();
}

}  // namespace

bool serve_common_plugin(Invocation& invocation, ShellServices& shell) {
  const std::string& name = invocation.name;
  if (name == "plugin:opener:open_url") {
    invocation.respond(open_url(invocation, shell));
  } else if (name == "plugin:process:restart") {
    shell.restart();
  } else if (name == "plugin:updater:check" || name == "plugin:window:set_theme") {
    invocation.respond(null_answer());
  } else if (name == "plugin:updater:download" || name == "plugin:updater:install") {
    invocation.respond(command_failure("not-available"));
  } else if (name == "plugin:dialog:open" || name == "plugin:dialog:save") {
    invocation.respond(command_failure("Los diálogos de archivos solo están en la ventana del programa"));
  } else {
    // Nothing has been answered at this point, so the caller can still respond or pass the
    // invocation on.
    return false;
  }
  return true;
}

CallHandler route_interface_calls(CallHandler commands, CallHandler plugins) {
  return [commands = std::move(commands), plugins = std::move(plugins)](Invocation& invocation) {
    // The prefix alone decides: an unknown plugin name returns false from the plugin handler and
    // is never tried as a command.
    if (invocation.name.starts_with(kPluginPrefix)) return plugins(invocation);
    return commands(invocation);
  };
}

}  // namespace corvetail::app
