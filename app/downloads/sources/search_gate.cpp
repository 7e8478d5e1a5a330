/*
 * Hands out a fixed number of permits in first-polled order and keeps one-shot notifications. A
 * Wait takes a ticket on its first pending poll and keeps it until it gets a permit or is dropped;
 * a Permit gives its slot back when it is released or destroyed. Each change that may let the
 * front of the queue proceed ends in wake_first_locked, which expects mutex_ to be held.
 */
#include "app/downloads/sources/search_gate.hpp"

#include <algorithm>

namespace corvetail::app::downloads {

SearchGate::Permit& SearchGate::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::exchange(other.gate_, {});
  }
  return *this;
}

void SearchGate::Permit::release() {
  // Emptying gate_ first makes a second release, or the destructor after a release, do nothing;
  // the local handle keeps the gate alive during give_back.
  if (auto gate = std::exchange(gate_, {})) gate->give_back();
}

class SearchGate::Wait final : public p2p::Future<Permit> {
 public:
  explicit Wait(std::shared_ptr<SearchGate> gate) : gate_(std::move(gate)) {}
  ~Wait() override {
    // Ticket 0 means the wait never queued, and done_ means its place was already popped.
    if (ticket_ != 0 && !done_) gate_->leave(ticket_);
  }
  p2p::Poll<Permit> poll(p2p::Context& cx) override {
    if (!gate_->take_or_queue(ticket_, cx)) return p2p::pending;
    done_ = true;
    return Permit(gate_);
  }

 private:
  std::shared_ptr<SearchGate> gate_;
  std::uint64_t ticket_ = 0;
  bool done_ = false;
};

p2p::BoxFuture<SearchGate::Permit> SearchGate::acquire() { return std::make_unique<Wait>(shared_from_this()); }

std::size_t SearchGate::free_permits() const {
  std::lock_guard lock(mutex_);
  return free_;
}

std::size_t SearchGate::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// A first poll with a free permit and nobody in line takes it at once; otherwise the wait
// joins the line and only its front may take a permit, so a later wait never overtakes.
bool SearchGate::take_or_queue(std::uint64_t& ticket, const p2p::Context& cx) {
  std::lock_guard lock(mutex_);
  if (ticket == 0) {
    if (free_ > 0 && queue_.empty()) {
      --free_;
      return true;
    }
    ticket = next_ticket_++;
    queue_.push_back(Waiter{ticket, cx.waker()});
    return false;
  }
  auto mine = std::find_if(queue_.begin(), queue_.end(), [&](const Waiter& w) { return w.ticket == ticket; });
  if (mine == queue_.end()) return false;
  if (mine == queue_.begin() && free_ > 0) {
    --free_;
    queue_.pop_front();
    // Two permits given back in a row both wake the same front waiter. Having taken one (free_
    // goes from 2 to 1), it passes the wake on, or the next in line would sleep beside a free
    // permit.
    wake_first_locked();
    return true;
  }
  mine->waker = cx.waker();
  return false;
}

void SearchGate::leave(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  auto mine = std::find_if(queue_.begin(), queue_.end(), [&](const Waiter& w) { return w.ticket == ticket; });
  if (mine == queue_.end()) return;
  const bool was_first = mine == queue_.begin();
  queue_.erase(mine);
  // The wake meant for this waiter may already have been spent on it, so its successor needs one.
  if (was_first) wake_first_locked();
}

void SearchGate::give_back() {
  std::lock_guard lock(mutex_);
  ++free_;
  wake_first_locked();
}

void SearchGate::wake_first_locked() {
  if (free_ > 0 && !queue_.empty()) queue_.front().waker.wake();
}

void SearchNotify::notify_one() {
  std::optional<p2p::Waker> waiter;
  {
    std::lock_guard lock(mutex_);
    // Set even when somebody waits: the wake only prompts a poll, and that poll takes the flag.
    // Several notifications before it collapse into one.
    stored_ = true;
    waiter = std::exchange(waiter_, std::nullopt);
  }
  if (waiter) waiter->wake();
}

p2p::Poll<void> SearchNotify::poll_notified(p2p::Context& cx) {
  std::lock_guard lock(mutex_);
  if (stored_) {
    stored_ = false;
    return p2p::ready;
  }
  waiter_ = cx.waker();
  return p2p::pending;
}

}  // namespace corvetail::app::downloads
