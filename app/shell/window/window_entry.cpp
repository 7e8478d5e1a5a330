// The window module's entry point, found by name once the program has loaded the module.
#include "app/shell/window/window_mode.hpp"
#include "app/shell/window_module.hpp"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) void corvetail_run_window_interface(
    corvetail::app::InterfaceStart& node, std::optional<tl::expected<void, std::string>>& ran) {
  ran = corvetail::app::run_window_interface(node);
}

// The program calls through this type: a changed signature fails here, at build time.
static_assert(std::is_same_v<decltype(&corvetail_run_window_interface), corvetail::app::WindowEntry>);
