#pragma once
// The road from the core to the open interface: named events with a JSON payload. The shell
// delivers them to the page (a window's script bridge or the browser's event stream); with no
// interface open they are dropped. Safe to call from any thread; never blocks.
#include <string>
#include <string_view>

namespace corvetail::app {

class InterfaceEvents {
 public:
  virtual ~InterfaceEvents() = default;
  /// `payload_json` is one JSON value, such as a record written by `to_json`.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

/// Events nobody listens to: headless runs and tests that do not look at them.
class NoInterfaceEvents final : public InterfaceEvents {
 public:
  void emit(std::string_view, std::string) override {}
};

}  // namespace corvetail::app
