#include "app/shell/program_heartbeat.hpp"

#include <mutex>

#include "app/shell/launch_key.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app {

const std::string& program_start_id() {
  // Drawn as a launch's key is; it proves nothing and only tells one start from another.
  static const std::string id = new_launch_key();
  return id;
}

std::string program_alive_payload() { return R"({"start":")" + program_start_id() + R"("})"; }

// The task and the owner share it: the owner's end stops the emits, under the lock the task
// emits under, so none leaves after the destructor returned.
struct ProgramHeartbeat::Beat {
  std::mutex mutex;
  bool stopped = false;
  std::shared_ptr<InterfaceEvents> events;

  void emit() {
    std::lock_guard lock(mutex);
    if (!stopped) events->emit(kProgramAliveEvent, program_alive_payload());
  }
};

ProgramHeartbeat::ProgramHeartbeat(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                                   std::shared_ptr<InterfaceEvents> events)
    : beat_(std::make_shared<Beat>()) {
  beat_->events = std::move(events);
  beat_->emit();
  auto sleep = std::shared_ptr<p2p::Sleep>(timers->sleep(kProgramAliveEvery));
  p2p::spawn_fn(io, [beat = beat_, timers = std::move(timers), sleep](p2p::Context& cx) -> p2p::Poll<void> {
    while (sleep->poll(cx).is_ready()) {
      {
        std::lock_guard lock(beat->mutex);
        if (beat->stopped) return p2p::ready;
      }
      beat->emit();
      sleep->reset(timers->now() + kProgramAliveEvery);
    }
    return p2p::pending;
  });
}

ProgramHeartbeat::~ProgramHeartbeat() {
  std::lock_guard lock(beat_->mutex);
  beat_->stopped = true;
}

}  // namespace corvetail::app
