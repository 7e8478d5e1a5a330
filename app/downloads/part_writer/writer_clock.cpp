/*
 * Gives the part writers their real-time clock: one stateless object that reads p2p::Clock and
 * uses the condition variable's own timed wait.
 */
#include "app/downloads/part_writer/writer_clock.hpp"

namespace corvetail::app::downloads {
namespace {

class SteadyWriterClock final : public WriterClock {
 public:
  p2p::Instant now() const override { return p2p::Clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                  p2p::Instant deadline) const override {
    wake.wait_until(lock, deadline);
  }
};

}  // namespace

std::shared_ptr<const WriterClock> steady_writer_clock() {
  // Built on the first call, thread-safely, and shared by later ones.
  static const auto clock = std::make_shared<const SteadyWriterClock>();
  return clock;
}

}  // namespace corvetail::app::downloads
