/*
 * Decides when the open group's history is asked for again and from what time. Opening sets the
 * watermark, an arrival hands the caller tickets with a delay, and a ticket given back yields the
 * watermark or nothing; mark_seen then moves it on. A new opening raises the generation, so
 * tickets of an earlier one lose their claim even for the same group.
 */
#include "core/groups/live_recheck.hpp"

#include <algorithm>

namespace corvetail::core {
namespace {

constexpr std::chrono::seconds kFirstDelay{2};
constexpr std::int64_t kCatchUpSpacing = 10;
constexpr std::chrono::seconds kFollowUpDelay{8};

}  // namespace

void LiveRecheck::open(std::string_view group_id, std::int64_t newest_message_time, std::int64_t now) {
  std::lock_guard lock(mutex_);
  if (newest_message_time <= 0) {
    open_.reset();
    return;
  }
  ++generation_;
  open_ = Open{std::string(group_id), now - kWatermarkLag, std::nullopt, 0, false};
}

void LiveRecheck::close(std::string_view group_id) {
  std::lock_guard lock(mutex_);
  if (open_ && open_->group_id == group_id) open_.reset();
}

std::vector<RecheckTicket> LiveRecheck::on_peer_arrival(std::string_view group_id, std::int64_t now) {
  std::lock_guard lock(mutex_);
  if (!open_ || open_->group_id != group_id) return {};
  Open& state = *open_;
  ++state.arrivals;
  std::vector<RecheckTicket> tickets;
  std::optional<std::chrono::seconds> first_delay;
  if (!state.first_pending) {
    // A first ticket never fires sooner than the spacing after the last catch-up.
    first_delay = kFirstDelay;
    if (state.last_catch_up) {
      // With a catch-up at 100 and an arrival at 103, the first ticket waits 100 + 10 - 103 = 7 s;
      // long after a catch-up the sum is negative and 2 s stands.
      first_delay = std::max(kFirstDelay, std::chrono::seconds(*state.last_catch_up + kCatchUpSpacing - now));
    }
    state.first_pending = true;
    tickets.push_back(RecheckTicket{*first_delay, RecheckTicket::Kind::First, state.arrivals, state.group_id,
                                    generation_});
  }
  // The follow-up is not due before the first ticket made with it: a first delay of 10 s lifts it
  // from 8 to 10.
  const auto follow_up_delay = first_delay && *first_delay > kFollowUpDelay ? *first_delay : kFollowUpDelay;
  tickets.push_back(RecheckTicket{follow_up_delay, RecheckTicket::Kind::FollowUp, state.arrivals, state.group_id,
                                  generation_});
  return tickets;
}

std::optional<std::int64_t> LiveRecheck::take_ticket(const RecheckTicket& ticket) {
  std::lock_guard lock(mutex_);
  if (!open_ || open_->group_id != ticket.group_id || generation_ != ticket.generation) return std::nullopt;
  if (ticket.kind == RecheckTicket::Kind::First) {
    // Cleared even when later arrivals came, so the next one can make a first ticket again.
    open_->first_pending = false;
  } else if (ticket.arrival != open_->arrivals) {
    return std::nullopt;
  }
  return open_->watermark;
}

void LiveRecheck::mark_seen(std::string_view group_id, std::int64_t now) {
  std::lock_guard lock(mutex_);
  if (!open_ || open_->group_id != group_id) return;
  open_->last_catch_up = now;
  // A clock set back cannot lower the watermark.
  open_->watermark = std::max(open_->watermark, now - kWatermarkLag);
}

std::optional<std::int64_t> LiveRecheck::watermark_for(std::string_view group_id) const {
  std::lock_guard lock(mutex_);
  if (!open_ || open_->group_id != group_id) return std::nullopt;
  return open_->watermark;
}

std::optional<std::string> LiveRecheck::open_group() const {
  std::lock_guard lock(mutex_);
  if (!open_) return std::nullopt;
  return open_->group_id;
}

}  // namespace corvetail::core
