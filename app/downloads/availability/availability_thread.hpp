#pragma once
// The availability thread: it reads the messages of the outlet, keeps the per-object record
// and hands every change to the sink, which emits "media-availability" to the interface. It
// waits at most 30 s for a message; a quiet 30 s runs the re-check of parked objects. The loop
// ends when every sender is gone (in the node the outlet keeps one for the life of the process).
//
//   start_availability_signal(outlet, std::make_unique<AppAvailabilityProbe>(...),
//                             media_availability_listener(emit));   // once, at start-up
#include <functional>
#include <memory>

#include "app/downloads/availability/availability_map.hpp"
#include "app/program/launch_args.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {

using AvailabilitySink = std::function<void(const AvailabilityChange&)>;

/// Emits "media-availability" with the change's JSON; an emitter that fails is ignored.
AvailabilitySink media_availability_listener(EmitEvent emit);

/// The thread's body, on the clock of `timers`.
p2p::Task<void> run_availability_signal(p2p::Receiver<AvailabilitySignal> messages,
                                        std::shared_ptr<AvailabilityProbe> probe, AvailabilitySink sink,
                                        std::shared_ptr<p2p::TimerSource> timers);

/// Installs the outlet's sender and starts the thread "availability" on a clock of its own.
/// A second call (the outlet already set) does nothing; a thread that cannot start is warned
/// about and every later message is dropped.
void start_availability_signal(AvailabilityOutlet& outlet, std::shared_ptr<AvailabilityProbe> probe,
                               AvailabilitySink sink);

}  // namespace corvetail::app::downloads
