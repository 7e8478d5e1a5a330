/*
 * Pairs each question with a one-shot channel: the asker keeps the receiver, and the slot holds
 * the sender until an answer takes it.
 */
#include "app/state/firewall_consent_slot.hpp"

namespace corvetail::app::firewall {

p2p::OneshotReceiver<bool> FirewallConsentSlot::ask() {
  auto [sender, receiver] = p2p::oneshot<bool>();
  std::lock_guard lock(mutex_);
  waiting_.emplace(std::move(sender));
  return std::move(receiver);
}

bool FirewallConsentSlot::pending() const {
  std::lock_guard lock(mutex_);
  return waiting_.has_value();
}

void FirewallConsentSlot::respond(bool accept) {
  std::optional<p2p::OneshotSender<bool>> taken;
  {
    std::lock_guard lock(mutex_);
    // Emptied under the lock, sent after it, so a second answer finds nothing.
    taken.swap(waiting_);
  }
  if (taken) (void)taken->send(accept);
}

}  // namespace corvetail::app::firewall
