#pragma once
// The road to the interface, open before the interface is: start-up hands this to everything
// that emits, and the interface, once up, becomes its target. Until then (and after it closes)
// an event is dropped with one log line naming it, never its payload.
#include <memory>
#include <mutex>

#include "app/records/interface_events.hpp"

namespace corvetail::app {

class InterfaceEventsRelay final : public InterfaceEvents {
 public:
  void emit(std::string_view event, std::string payload_json) override;
  /// nullptr: no interface.
  void set_target(std::shared_ptr<InterfaceEvents> target);

 private:
  std::mutex mutex_;
  std::shared_ptr<InterfaceEvents> target_;
};

}  // namespace corvetail::app
