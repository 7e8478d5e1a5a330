/*
 * Turns calls about a media object into typed messages: each helper copies the id into one
 * alternative of the variant and hands it to post, which pushes it to the installed sender. One
 * mutex covers install, check and send, so a post that races the install either finds a complete
 * sender or drops its message.
 */
#include "app/downloads/availability/availability_signal.hpp"

namespace corvetail::app::downloads {

bool AvailabilityOutlet::install(p2p::Sender<AvailabilitySignal> sender) {
  std::lock_guard lock(mutex_);
  if (sender_) return false;
  sender_.emplace(std::move(sender));
  return true;
}

bool AvailabilityOutlet::installed() const {
  std::lock_guard lock(mutex_);
  return sender_.has_value();
}

void AvailabilityOutlet::post(AvailabilitySignal signal) {
  std::lock_guard lock(mutex_);
  // The result of try_send is discarded, so a poster cannot tell a queued message from a lost one.
  if (sender_) (void)sender_->try_send(std::move(signal));
}

void send_availability_signal(AvailabilityOutlet& outlet, AvailabilitySignal signal) { outlet.post(std::move(signal)); }

void availability_send_v1(AvailabilityOutlet& outlet, std::string_view cid) {
  outlet.post(availability::ParkLifted{std::string(cid)});
}

void availability_send_v3(AvailabilityOutlet& outlet, std::string_view cid) {
  outlet.post(availability::DownloadStarted{std::string(cid)});
}

void availability_send_v4(AvailabilityOutlet& outlet, std::string_view cid) {
  outlet.post(availability::DownloadLocal{std::string(cid)});
}

void signal_download_stopped(AvailabilityOutlet& outlet, std::string_view cid) {
  outlet.post(availability::DownloadStopped{std::string(cid)});
}

void signal_layer1_state(AvailabilityOutlet& outlet, std::string_view cid, Layer1State state) {
  outlet.post(availability::Layer1{std::string(cid), state});
}

}  // namespace corvetail::app::downloads
