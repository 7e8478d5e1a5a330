#pragma once
// The program's heartbeat to its page: "program-alive" with this start's id, at once and then
// every 5 s, on the road the interface takes (the browser's event stream, the window's script).
// From it the page tells that the program answers (no heartbeat for a while: stopped, frozen or
// gone) and that it is still the start the page met (another id: the program started again, and
// the page meets the new start by loading again). It runs on the runtime beside the network
// loop, so a stuck loop alone does not stop it.
//
//   ProgramHeartbeat heartbeat(io, timers, events);   // once the interface is the events' target
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "app/records/interface_events.hpp"
#include "p2p/core/timer.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app {

inline constexpr const char* kProgramAliveEvent = "program-alive";
inline constexpr std::chrono::seconds kProgramAliveEvery{5};

/// This process's start: 64 hex digits drawn once, the same for the whole run.
const std::string& program_start_id();

/// {"start": program_start_id()}
std::string program_alive_payload();

class ProgramHeartbeat {
 public:
  ProgramHeartbeat(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                   std::shared_ptr<InterfaceEvents> events);
  /// No heartbeat leaves once it has returned.
  ~ProgramHeartbeat();
  ProgramHeartbeat(const ProgramHeartbeat&) = delete;
  ProgramHeartbeat& operator=(const ProgramHeartbeat&) = delete;

 private:
  struct Beat;
  std::shared_ptr<Beat> beat_;
};

}  // namespace corvetail::app
