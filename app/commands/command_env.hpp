#pragma once
// What every command body receives beside its JSON arguments: the shared application state,
// the road to the interface's events and the shell's services. Copies share everything.
#include <memory>

#include "app/commands/shell_services.hpp"
#include "app/records/interface_events.hpp"
#include "app/state/state.hpp"

namespace corvetail::app {

namespace pchat {
class PchatService;
}

struct CommandEnv {
  AppState state;
  std::shared_ptr<InterfaceEvents> events = std::make_shared<NoInterfaceEvents>();
  std::shared_ptr<ShellServices> shell = std::make_shared<HeadlessShell>();
  /// The private chat's service; none only where no private chat runs (tests of other areas).
  std::shared_ptr<pchat::PchatService> pchat{};
};

}  // namespace corvetail::app
