/*
 * Feeds the outlet's messages and the quiet periods between them into one AvailabilityMap and
 * hands the resulting changes to the sink. start_availability_signal installs the sender, then
 * moves receiver, probe and sink into a thread with its own io_context. There
 * run_availability_signal waits through next_message, applies or re-checks, and publishes before
 * it waits again.
 */
#include "app/downloads/availability/availability_thread.hpp"

#include <asio/io_context.hpp>
#include <spdlog/spdlog.h>

#include <system_error>
#include <thread>

#include "app/runtime/named_thread.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app::downloads {
namespace {

/// The next message, none when every sender is gone, or nothing when 30 s pass first.
struct Waited {
  bool quiet = false;
  std::optional<AvailabilitySignal> message;
};

// The future only refers to the receiver and the sleep, so both must outlive it; the loop keeps
// them in its frame across the co_await.
p2p::BoxFuture<Waited> next_message(p2p::Receiver<AvailabilitySignal>& messages, p2p::Sleep& quiet) {
  return p2p::make_future<Waited>([&](p2p::Context& cx) -> p2p::Poll<Waited> {
    // Messages are polled before the timer, so when both are ready the message wins and the
    // re-check is put off.
    auto message = messages.poll_recv(cx);
    if (message.is_ready()) return Waited{false, message.take()};
    if (quiet.poll(cx).is_ready()) return Waited{true, std::nullopt};
    return p2p::pending;
  });
}

void publish(const std::vector<AvailabilityChange>& changes, const AvailabilitySink& sink) {
  for (const auto& change : changes) {
    if (spdlog::should_log(spdlog::level::info)) spdlog::info("{}", availability_log_line(change));
    sink(change);
  }
}

}  // namespace

AvailabilitySink media_availability_listener(EmitEvent emit) {
  return [emit = std::move(emit)](const AvailabilityChange& change) {
    if (emit) emit("media-availability", availability_json(change));
  };
}

p2p::Task<void> run_availability_signal(p2p::Receiver<AvailabilitySignal> messages,
                                        std::shared_ptr<AvailabilityProbe> probe, AvailabilitySink sink,
                                        std::shared_ptr<p2p::TimerSource> timers) {
  AvailabilityMap map(*probe);
  for (;;) {
    // Each turn starts a new sleep: a message 29 s into the wait moves the next re-check to 59 s
    // at the earliest.
    auto quiet = timers->sleep(kAvailabilityRecheckAfter);
    auto next = next_message(messages, *quiet);
    auto waited = co_await std::move(next);
    const auto now = timers->now();
    if (waited.quiet) {
      publish(map.recheck(now), sink);
    } else if (waited.message) {
      publish(map.apply(*waited.message, now), sink);
    } else {
      co_return;
    }
  }
}

void start_availability_signal(AvailabilityOutlet& outlet, std::shared_ptr<AvailabilityProbe> probe,
                               AvailabilitySink sink) {
  auto [tx, rx] = p2p::unbounded_channel<AvailabilitySignal>();
  // Installed before the thread exists, so messages posted in between wait in the queue.
  if (!outlet.install(std::move(tx))) return;
  auto body = [rx = std::make_shared<p2p::Receiver<AvailabilitySignal>>(std::move(rx)), probe = std::move(probe),
               sink = std::move(sink)]() mutable {
    name_current_thread("availability");
    asio::io_context io;
    p2p::spawn(io, p2p::boxed(run_availability_signal(std::move(*rx), std::move(probe), std::move(sink),
                                                      p2p::asio_timer_source(io))));
    io.run();
  };
  // The thread lives as long as the process (the outlet keeps its sender to the end), so it is
  // left to run rather than joined at exit.
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    // The outlet stays installed after a failed start, so a later call returns at the install and
    // does not try again.
    spdlog::warn("[DISPONIBLE] no se pudo arrancar el hilo de la señal: {}", error.what());
  }
}

}  // namespace corvetail::app::downloads
