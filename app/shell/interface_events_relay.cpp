#include "app/shell/interface_events_relay.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::app {

// The lock covers only the copying of the pointer. The copy keeps the target alive if set_target
// replaces it meanwhile, so an event under way may still reach the old target.
void InterfaceEventsRelay::emit(std::string_view event, std::string payload_json) {
  std::shared_ptr<InterfaceEvents> target;
  {
    std::lock_guard lock(mutex_);
    target = target_;
  }
  if (!target) {
    spdlog::info("[VENTANA] sin interfaz: el evento {} no tiene destinatario", event);
    return;
  }
  target->emit(event, std::move(payload_json));
}

void InterfaceEventsRelay::set_target(std::shared_ptr<InterfaceEvents> target) {
  std::lock_guard lock(mutex_);
  target_ = std::move(target);
}

}  // namespace corvetail::app
