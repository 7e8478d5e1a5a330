/*
 * Decides which content ids may be requested now, from a table of each one's last state and time.
 * take_due marks what it hands out as requested; record_outcome then replaces that mark,
 * forget_pending removes it, and without either the id waits out its cool-down.
 */
#include "core/node/thumb_request_ledger.hpp"

#include <chrono>

namespace corvetail::core {

namespace {

std::uint64_t cooldown(ThumbRequestLedger::State state) {
  switch (state) {
    case ThumbRequestLedger::State::Requested: return 45;
    case ThumbRequestLedger::State::Received: return 120;
    case ThumbRequestLedger::State::Missing: return 60;
  }
  return 0;
}

}  // namespace

ThumbRequestLedger::ThumbRequestLedger()
    : clock_([start = std::chrono::steady_clock::now()] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
      }) {}

bool ThumbRequestLedger::expired(const Entry& entry, std::uint64_t now) {
  // A time before the entry's counts as age 0; the unsigned difference would wrap to a huge age
  // and expire it.
  const std::uint64_t age = now > entry.at ? now - entry.at : 0;
  return age >= cooldown(entry.state);
}

std::vector<std::string> ThumbRequestLedger::take_due(const std::vector<std::string>& cids) {
  std::lock_guard lock(mutex_);
  const std::uint64_t now = clock_();
  // Entries still cooling down stay, so the table can remain above the limit.
  if (entries_.size() > kPruneAbove) std::erase_if(entries_, [&](const auto& entry) { return expired(entry.second, now); });
  std::vector<std::string> due;
  for (const auto& cid : cids) {
    auto found = entries_.find(cid);
    if (found != entries_.end() && !expired(found->second, now)) continue;
    // Marked at once, so a repeat of the same cid later in the list finds age 0, below 45, and is
    // skipped.
    entries_[cid] = Entry{State::Requested, now};
    due.push_back(cid);
  }
  return due;
}

void ThumbRequestLedger::record_outcome(const std::vector<std::string>& received, const std::vector<std::string>& missing) {
  std::lock_guard lock(mutex_);
  const std::uint64_t now = clock_();
  for (const auto& cid : received) entries_[cid] = Entry{State::Received, now};
  // Written last, so an id in both lists ends as Missing.
  for (const auto& cid : missing) entries_[cid] = Entry{State::Missing, now};
}

void ThumbRequestLedger::forget_pending(const std::vector<std::string>& cids) {
  std::lock_guard lock(mutex_);
  for (const auto& cid : cids) {
    if (entries_.empty()) return;
    auto found = entries_.find(cid);
    // An outcome recorded in the meantime stays and keeps its own cool-down.
    if (found != entries_.end() && found->second.state == State::Requested) entries_.erase(found);
  }
}

std::size_t ThumbRequestLedger::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ThumbRequestLedger& thumb_request_ledger() {
  static ThumbRequestLedger ledger;
  return ledger;
}

}  // namespace corvetail::core
