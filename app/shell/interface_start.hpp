#pragma once
// What start-up hands the interface once the node is ready: the shared state the commands
// use, the runtime they run on, the road for events (already in use by start-up's own
// emitters), the program's standard output for the line that names the interface's address,
// the cell where a browser interface leaves that address for later launches, and how the launch
// asks the interface to open.
#include <iosfwd>
#include <memory>

#include "app/program/launch_args.hpp"
#include "app/shell/interface_address.hpp"
#include "app/shell/interface_events_relay.hpp"
#include "app/state/state.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app {

struct InterfaceStart {
  AppState state;
  asio::io_context& io;
  std::shared_ptr<InterfaceEventsRelay> events;
  std::ostream& out;
  std::shared_ptr<InterfaceAddress> address = std::make_shared<InterfaceAddress>();
  InterfaceFlags flags{};
};

}  // namespace corvetail::app
