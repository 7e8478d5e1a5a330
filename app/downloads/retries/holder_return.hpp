#pragma once
// What a lane does when a holder comes back (his program or his link again): the retries that
// wait for him are taken out to be asked at once, and each of those asks may be asked again when
// he says he lacks the object. A program just started does not have at hand all it can serve: the
// HLS pieces it keeps no file of are rebuilt from their video on a first ask, which it answers
// "not found" meanwhile. So a "not found" to an ask made on his return is not his last word: the
// object is asked of him again 5 s later, twice at most, before the lane looks for another holder
// or parks it. Each lane keeps its own book and uses it on its own task, without locks.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/downloads/retries/retry_policy.hpp"
#include "app/state/state_media_holders.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kAskReturnedAgainAfter = std::chrono::seconds(5);
inline constexpr std::uint32_t kReturnedAsksAgain = 2;

/// The retries waiting for `peer` (`take_retries_awaiting`): those that were to ask him first,
/// and those of an object `holders` saw him holding lately (none without a cache). Their failures
/// in `attempts` are forgotten: they failed while he was away and say nothing of him back, so the
/// first one now waits the first backoff, not the longest.
std::vector<std::pair<std::string, RetryEntry>> take_retries_for_holder(RetryMap& retries, AttemptMap& attempts,
                                                                        DeviceFlags device,
                                                                        const p2p::PeerId& peer,
                                                                        const MediaHolderCache* holders,
                                                                        p2p::Instant now);

/// The objects a lane asked of a holder because he came back, with the asks again each may still
/// have. At most one mark per object: the lane's retries, bounded by its queues, are what marks
/// are made of.
class ReturnedHolderAsks {
 public:
  /// `cid` is asked again because its holder came back: it may be asked again twice from now.
  void asked_on_return(const std::string& cid);
  /// An ask of `cid` found nobody holding it. While it may be asked again, its retry goes into
  /// `retries` (of `peer`, due 5 s from `now`, with the count `attempts` holds) and the answer is
  /// that retry; else the mark goes and the answer is none.
  std::optional<RetryEntry> ask_again(std::string_view cid, const p2p::PeerId& peer, const AttemptMap& attempts,
                                      RetryMap& retries, p2p::Instant now);
  /// The object ran, was parked or left the lane: its asks again are over.
  void forget(std::string_view cid);
  bool contains(std::string_view cid) const { return left_.contains(cid); }

 private:
  std::map<std::string, std::uint32_t, std::less<>> left_;
};

}  // namespace corvetail::app::downloads
