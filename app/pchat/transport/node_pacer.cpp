/*
 * Rations requests per node with token buckets that no timer refills: each operation first credits
 * the time since the entry was last touched. `acquire` takes a token or names a wait, but reserves
 * nothing for the caller it turns away, who must ask again. `note_throttled` and `note_success`
 * feed the node's answers back into the slowdown that stretches the period.
 */
#include "app/pchat/transport/node_pacer.hpp"

#include <algorithm>

namespace corvetail::app::pchat {
namespace {

using Seconds = std::chrono::duration<double>;

std::string_view node_key(std::string_view node) {
  while (node.ends_with('/')) node.remove_suffix(1);
  return node;
}

}  // namespace

NodePacer::NodePacer(std::shared_ptr<p2p::TimerSource> clock, std::optional<p2p::Duration> period, std::uint32_t burst)
    : clock_(std::move(clock)), period_(period), burst_(burst) {}

NodePacer::Entry& NodePacer::refilled(std::string_view node, p2p::Instant now) {
  const auto key = node_key(node);
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    if (entries_.size() >= kPacerMaxNodes) entries_.clear();
    found = entries_.emplace(std::string(key), Entry{std::nullopt, static_cast<double>(burst_), 1.0, now}).first;
  }
  Entry& entry = found->second;
  const double period = Seconds(*period_).count() * entry.slowdown;
  if (period > 0) {
    // The clock is read before the mutex is taken, so `now` may lie behind `last`. Such a step
    // earns nothing, and `last` never moves back, which would credit the same time twice.
    const double elapsed = std::max(0.0, Seconds(now - entry.last).count());
    entry.tokens = std::min(static_cast<double>(burst_), entry.tokens + elapsed / period);
  } else {
    entry.tokens = burst_;
  }
  entry.last = std::max(entry.last, now);
  return entry;
}

std::optional<p2p::Duration> NodePacer::acquire(std::string_view node) {
  if (!period_) return std::nullopt;
  const auto now = clock_->now();
  std::lock_guard lock(mutex_);
  Entry& entry = refilled(node, now);
  if (entry.backoff_until && *entry.backoff_until > now) return *entry.backoff_until - now;
  entry.backoff_until.reset();
  // Leaves room for rounding: fractions summed to just under 1 count as a whole token.
  if (entry.tokens >= 0.999999999) {
    entry.tokens = std::max(entry.tokens - 1.0, 0.0);
    return std::nullopt;
  }
  // With a period of 2 s, 0.25 tokens and slowdown 2 the wait is 2 * 0.75 * 2 = 3 s.
  return std::chrono::duration_cast<p2p::Duration>(Seconds(Seconds(*period_).count() * (1.0 - entry.tokens) * entry.slowdown));
}

void NodePacer::note_throttled(std::string_view node, p2p::Duration wait) {
  if (!period_) return;
  const auto now = clock_->now();
  std::lock_guard lock(mutex_);
  Entry& entry = refilled(node, now);
  entry.backoff_until = now + std::min(wait, kPacerMaxBackoff);
  entry.tokens = 1.0;
  entry.slowdown = std::min(entry.slowdown * 2.0, 4.0);
}

void NodePacer::note_success(std::string_view node) {
  if (!period_) return;
  const auto now = clock_->now();
  std::lock_guard lock(mutex_);
  Entry& entry = refilled(node, now);
  entry.slowdown = std::max(entry.slowdown - 0.05, 1.0);
}

}  // namespace corvetail::app::pchat
