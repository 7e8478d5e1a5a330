/*
 * Checks that the relay passes an event to the target set at that moment and discards it when
 * there is none, queuing nothing for later.
 */
#include "app/shell/interface_events_relay.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvetail::app {
namespace {

class RecordingEvents final : public InterfaceEvents {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    seen.emplace_back(std::string(event) + " " + payload_json);
  }
  std::vector<std::string> seen;
};

TEST(InterfaceEventsRelay, DeliversOnlyWhileAnInterfaceIsOpen) {
  InterfaceEventsRelay relay;
  auto window = std::make_shared<RecordingEvents>();
  relay.emit("open-deep-link", R"("corvetail://join/a")");  // before the interface: dropped
  relay.set_target(window);
  relay.emit("peers-changed", "2");
  // Detaches the window, which the test's own pointer keeps alive so its record can be read below.
  relay.set_target(nullptr);
  relay.emit("peers-changed", "3");
  EXPECT_EQ(window->seen, (std::vector<std::string>{"peers-changed 2"}));
}

}  // namespace
}  // namespace corvetail::app
