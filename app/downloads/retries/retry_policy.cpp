/*
 * Keeps a lane's failure counts and waiting retries in two maps that the caller owns.
 * `decide_retry` turns a failure into an entry with a due instant, or removes both records when
 * the lane gives up. An entry then leaves the map when it falls due, when its holder returns or
 * when a seek cuts the wait short. While the device may not retry, the first two of these ways out
 * stay shut.
 */
#include "app/downloads/retries/retry_policy.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "app/program/log_text.hpp"

namespace corvetail::app::downloads {
namespace {

using swarm_task::truncate_utf8;

constexpr std::array<std::uint64_t, 4> kBackoffSecs{15, 30, 60, 120};

// Stops at the largest value, since wrapping to 0 would make a long-failing download look new.
std::uint32_t plus_one(std::uint32_t count) {
  return count == std::numeric_limits<std::uint32_t>::max() ? count : count + 1;
}

void forget_old_attempts(AttemptMap& attempts, p2p::Instant now) {
  // The stamp is that of the last counted failure, so each new one extends the memory by another
  // 1800 s.
  std::erase_if(attempts, [now](const auto& entry) { return now - entry.second.stamp >= kAttemptMemory; });
}

// `attempt` starts at 1, because the table index is `attempt - 1`. Slow failures 1 to 6 wait 15,
// 30, 60, 120, 120 and 120 s. Fast ones wait 0, 3, 60, 120, 120 and 120 s: the third joins the
// table at its third entry, not its first.
std::uint64_t background_delay(std::uint32_t attempt, bool fast) {
  if (fast && attempt == 1) return 0;
  if (fast && attempt == 2) return 3;
  return kBackoffSecs[std::min<std::size_t>(attempt - 1, kBackoffSecs.size() - 1)];
}

}  // namespace

bool failure_timed_out(std::string_view text) {
  std::string lower(text);
  // The `unsigned char` parameter matters: `std::tolower` is undefined for negative values, which
  // bytes beyond ASCII can be as plain `char`.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("timed out") != std::string::npos || lower.find("timeout") != std::string::npos;
}

RetryVerdict decide_retry(LaneKind lane, std::string_view cid, const p2p::PeerId& peer, bool fast, bool search_running,
                          DeviceFlags device, AttemptMap& attempts, RetryMap& retries, p2p::Instant now) {
  forget_old_attempts(attempts, now);
  AttemptRecord previous;
  if (auto found = attempts.find(cid); found != attempts.end()) previous = found->second;
  std::string key(cid);
  if (!device.may_retry()) {
    // Offline or in the background: the failure says nothing about the sources.
    retries.insert_or_assign(key, RetryEntry{now, peer, previous.failures, false});
    return {RetryVerdict::Kind::Deferred, previous.failures, 0};
  }
  const auto attempt = plus_one(previous.failures);
  std::uint32_t stalls = 0;
  std::uint64_t delay = kExpressRetrySecs;
  bool give_up = false;
  if (lane == LaneKind::Background) {
    stalls = plus_one(previous.stalls);
    // With six failures on record the next is attempt 7, which exceeds the maximum of 6.
    give_up = attempt > kBackgroundAttemptsMax;
    if (!give_up) delay = background_delay(attempt, fast);
  } else if (!search_running) {
    // Reached only without a running search. With one running, `stalls` stays 0 and is stored
    // below, so the express count starts over: eight stalls, one failure during a search, and the
    // next stall counts as 1.
    stalls = plus_one(previous.stalls);
    give_up = stalls > kExpressStallsMax;
  }
  if (give_up) {
    // With both records gone, a download that is started again later counts from zero.
    attempts.erase(key);
    retries.erase(key);
    return {RetryVerdict::Kind::Exhausted, attempt, 0};
  }
  attempts.insert_or_assign(key, AttemptRecord{attempt, stalls, now});
  retries.insert_or_assign(key, RetryEntry{now + std::chrono::seconds(delay), peer, attempt, false});
  return {RetryVerdict::Kind::Retry, attempt, delay};
}

std::vector<std::pair<std::string, RetryEntry>> take_due_retries(RetryMap& retries, DeviceFlags device,
                                                                 p2p::Instant now, std::string_view tag) {
  std::vector<std::pair<std::string, RetryEntry>> due;
  if (!device.may_retry()) {
    for (auto& [cid, entry] : retries) {
      // Entries stay in the map while the device is held. The flag keeps repeated calls from
      // logging the same one again.
      if (entry.due > now || entry.deferral_logged) continue;
      entry.deferral_logged = true;
      spdlog::info("{} {} reintento aplazado ({}): sale al volver (intento {}, no cuenta)", tag, truncate_utf8(cid, 16),
                   device.held_cause(), entry.attempt);
    }
    return due;
  }
  for (const auto& [cid, entry] : retries) {
    if (entry.due <= now) due.emplace_back(cid, entry);
  }
  // The map yields entries in content id order and the sort is stable, so equal due instants keep
  // that order.
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
  for (const auto& [cid, entry] : due) retries.erase(cid);
  return due;
}

std::optional<p2p::Instant> earliest_retry_after(const RetryMap& retries, bool include_all, p2p::Instant after) {
  std::optional<p2p::Instant> earliest;
  for (const auto& [cid, entry] : retries) {
    // An entry due exactly at `after` is skipped too. With `include_all` the result may lie in the
    // past.
    if (!include_all && entry.due <= after) continue;
    if (!earliest || entry.due < *earliest) earliest = entry.due;
  }
  return earliest;
}

std::vector<std::pair<std::string, RetryEntry>> take_retries_awaiting(
    RetryMap& retries, DeviceFlags device, const p2p::PeerId& peer,
    const std::function<bool(std::string_view cid)>& holds, p2p::Instant now) {
  std::vector<std::pair<std::string, RetryEntry>> taken;
  if (!device.may_retry()) return taken;
  for (auto entry = retries.begin(); entry != retries.end();) {
    if (entry->second.due > now && (entry->second.peer == peer || holds(entry->first))) {
      taken.emplace_back(entry->first, entry->second);
      // `erase` returns the next valid iterator, so the loop advances by itself only when nothing
      // was taken.
      entry = retries.erase(entry);
    } else {
      ++entry;
    }
  }
  return taken;
}

std::optional<std::pair<RetryEntry, std::string>> retry_cut(RetryMap& retries, std::string_view cid,
                                                            std::string_view tag, p2p::Instant now) {
  auto found = retries.find(cid);
  if (found == retries.end()) return std::nullopt;
  // Copied before the erase, which invalidates `found`.
  auto entry = found->second;
  retries.erase(found);
  // An entry already overdue reports 0.0 s, not a negative time.
  const double left = entry.due > now ? std::chrono::duration<double>(entry.due - now).count() : 0.0;
  auto line = fmt::format("{} {} en reintento: el salto la reactiva ya (quedaban {:.1f} s, intento {})", tag,
                          truncate_utf8(cid, 16), left, entry.attempt);
  return std::pair{std::move(entry), std::move(line)};
}

}  // namespace corvetail::app::downloads
