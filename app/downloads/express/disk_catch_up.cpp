#include "app/downloads/express/disk_catch_up.hpp"

#include "app/media_server/arrival_notify.hpp"

namespace corvetail::app::downloads {

DiskCatchUp::~DiskCatchUp() {
  if (registration_) ArrivalNotify::instance().remove_waiter(*registration_);
}

void DiskCatchUp::arm() {
  {
    std::lock_guard lock(cell_->mutex);
    if (cell_->armed) return;
    cell_->armed = true;
  }
  // The notifier outlives the lane; a wake-up after the lane is gone finds only the cell.
  registration_ = ArrivalNotify::instance().add_waiter([cell = cell_] {
    std::lock_guard lock(cell->mutex);
    cell->woken = true;
    cell->waiter.wake();
  });
}

bool DiskCatchUp::poll_woken(p2p::Context& cx) {
  std::lock_guard lock(cell_->mutex);
  if (cell_->woken) {
    cell_->woken = false;
    cell_->armed = false;
    registration_.reset();
    return true;
  }
  if (cell_->armed) cell_->waiter.register_waker(cx);
  return false;
}

}  // namespace corvetail::app::downloads
