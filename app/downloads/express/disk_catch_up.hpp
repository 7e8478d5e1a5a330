#pragma once
// DiskCatchUp: the express lane's wake-up for a download its disk holds back. The planning asks
// nothing more of a download whose writer queue is full; once the disk has taken chunks off that
// queue no reply is left to wake the lane, which would idle until its timer. So the lane, when it
// ends a pass with such a download, asks the data-arrival notifier (told by every writer after
// each chunk it writes) for one wake-up.
//
//   if (lane.held_by_disk()) catch_up.arm();    // at the end of a pass
//   if (catch_up.poll_woken(cx)) ...            // among the pass's wait sources
//
// Armed once at a time; the wake-up may come from any thread. The lane's own thread arms and
// polls.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "p2p/core/waker.hpp"

namespace corvetail::app::downloads {

class DiskCatchUp {
 public:
  DiskCatchUp() = default;
  DiskCatchUp(const DiskCatchUp&) = delete;
  DiskCatchUp& operator=(const DiskCatchUp&) = delete;
  ~DiskCatchUp();

  /// Asks for a wake-up at the next written chunk; nothing when one is already asked for.
  void arm();
  /// True once after the wake-up came; otherwise keeps the task's waker while armed.
  bool poll_woken(p2p::Context& cx);

 private:
  struct Cell {
    std::mutex mutex;
    bool armed = false;
    bool woken = false;
    p2p::WakerSlot waiter;
  };
  std::shared_ptr<Cell> cell_ = std::make_shared<Cell>();
  std::optional<std::uint64_t> registration_;
};

}  // namespace corvetail::app::downloads
