// The requester's side of a reconciliation.
#include <algorithm>

#include "core/recon/recon_engine.hpp"

namespace corvetail::core {

// Both respond() and ReconSession::create go through this check, so the two sides accept the same
// limits. Each size cap must reach kReconSizeCapMin; a cap exactly at that minimum passes.
ReconResult<void> check_recon_limits(const ReconLimits& limits) {
  if (limits.max_request < kReconSizeCapMin || limits.max_reply < kReconSizeCapMin) {
    return recon_fail({ReconError::Kind::InvalidLimits, "tope de tamaño por debajo del mínimo"});
  }
  // The opening request counts as a round. With max_rounds 1, the first reply must settle
  // everything or handle_reply ends in NoConvergence.
  if (limits.max_rounds == 0) return recon_fail({ReconError::Kind::InvalidLimits, "tope de rondas 0"});
  return {};
}

ReconResult<ReconSession> ReconSession::create(const ReconKey& key, const ReconLimits& limits, bool learn_peer_lacks,
                                               ReconItemIdFn item_id) {
  if (auto checked = check_recon_limits(limits); !checked) return recon_fail(checked.error());
  return ReconSession(key, limits, learn_peer_lacks, item_id);
}

// Opens with one fingerprint up to infinity over the whole item list, so equal lists can be
// settled by a single reply. It works only from Idle, and a second call is refused without
// changing the state. The index has to be prepared over the run before its fingerprint is asked
// for.
ReconResult<Bytes> ReconSession::start_session(std::span<const ReconItem> items) {
  if (state_ != SessionState::Idle) return recon_fail({ReconError::Kind::OutOfTurn, "la sesión ya empezó"});
  RangeBuilder builder(limits_.max_request);
  index_.prepare(items, ReconRun{0, items.size()});
  builder.try_push(ReconRange::summary(ReconBound::infinity(), items.size(), index_.fingerprint(0, items.size())));
  state_ = SessionState::AwaitingReply;
  return send(builder);
}

// Counts the message in bytes_sent_ and rounds_, so every request has to leave through here for
// the round limit to hold. The state is left to the callers.
Bytes ReconSession::send(const RangeBuilder& builder) {
  Bytes message = builder.encode();
  bytes_sent_ += message.size();
  ++rounds_;
  return message;
}

// Ends the session: once Failed, both start_session and handle_reply answer OutOfTurn. The
// OutOfTurn errors themselves bypass this method, so a call at the wrong moment does not spoil a
// session in progress.
ReconResult<std::optional<Bytes>> ReconSession::fail(ReconError error) {
  state_ = SessionState::Failed;
  return recon_fail(std::move(error));
}

// The item list may change between rounds, so earlier findings are checked against the current
// one. An item that has since arrived leaves need_, and one no longer held leaves peer_lacks_. The
// binary search needs `items` sorted.
void ReconSession::forget_settled(std::span<const ReconItem> items) {
  const auto holds = [&](const ReconItem& item) { return std::binary_search(items.begin(), items.end(), item); };
  std::erase_if(need_, holds);
  std::erase_if(peer_lacks_, [&](const ReconItem& item) { return !holds(item); });
}

// With local items 1, 3 and listed items 2, 3, item 1 goes to peer_lacks_, 2 to need_, and 3
// advances both sides. An empty listing puts every local item of the range in peer_lacks_, if that
// is being learned.
void ReconSession::take_listing(std::span<const ReconItem> local, const std::vector<ReconItem>& listed) {
  // Both lists are sorted, so one merge walk finds what each side lacks.
  auto mine = local.begin();
  auto theirs = listed.begin();
  while (mine != local.end() || theirs != listed.end()) {
    // The end checks come before the comparisons, so neither iterator is read past its end. In the
    // second branch `theirs` is known to be valid, because this condition has already taken the
    // case where it is not.
    if (theirs == listed.end() || (mine != local.end() && *mine < *theirs)) {
      if (learn_peer_lacks_) peer_lacks_.insert(*mine);
      ++mine;
    } else if (mine == local.end() || *theirs < *mine) {
      need_.insert(*theirs);
      ++theirs;
    } else {
      ++mine;
      ++theirs;
    }
  }
}

namespace {

/// A reply range that still differs: the requester's own count and fingerprint there.
struct Unsettled {
  std::uint64_t count = 0;
  ReconFingerprint fingerprint{};
};

}  // namespace

// Returns the next request, or an empty optional once both sides agree. A reply that is too large
// or does not decode fails the session before need_ or peer_lacks_ is touched.
ReconResult<std::optional<Bytes>> ReconSession::handle_reply(std::span<const ReconItem> items, ByteView reply) {
  if (state_ != SessionState::AwaitingReply) {
    return recon_fail({ReconError::Kind::OutOfTurn, "no hay ninguna petición en curso"});
  }
  bytes_received_ += reply.size();
  if (reply.size() > limits_.max_reply) return fail(ReconError::too_large(reply.size(), limits_.max_reply));
  auto ranges = decode_range_set(reply);
  if (!ranges) return fail(std::move(ranges.error()));
  forget_settled(items);

  // Local items by position: the runs under the reply's ranges, found by binary search.
  std::vector<ReconRun> local(ranges->size());
  std::vector<ReconRun> summaries;
  // Each run starts where the previous one ended, so the runs neither overlap nor leave gaps. If 4
  // and then 10 items lie below two successive bounds, the runs are {0, 4} and {4, 10}.
  std::size_t low = 0;
  for (std::size_t i = 0; i < ranges->size(); ++i) {
    const std::size_t high = items_below(items, (*ranges)[i].upper);
    local[i] = {low, high};
    if ((*ranges)[i].mode == ReconMode::Fingerprint) summaries.push_back(local[i]);
    low = high;
  }
  index_.prepare(items, summaries);

  // Settle what the reply settles; remember for the rest our own summary.
  std::vector<std::optional<Unsettled>> unsettled(ranges->size());
  bool all_settled = true;
  for (std::size_t i = 0; i < ranges->size(); ++i) {
    const ReconRange& range = (*ranges)[i];
    const ReconRun run = local[i];
    if (range.mode == ReconMode::ItemList) {
      take_listing(items.subspan(run.begin, run.end - run.begin), range.items);
    } else if (range.mode == ReconMode::Fingerprint) {
      const auto fingerprint = index_.fingerprint(run.begin, run.end);
      const std::uint64_t count = run.end - run.begin;
      // The count is compared as well as the fingerprint; a difference in either keeps the range
      // open.
      if (fingerprint != range.fingerprint || count != range.count) {
        unsettled[i] = Unsettled{count, fingerprint};
        all_settled = false;
      }
    }
  }
  if (all_settled) {
    state_ = SessionState::Done;
    return std::optional<Bytes>();
  }
  // Checked only after the settled case, so a reply that settles everything still succeeds in the
  // last permitted round.
  if (rounds_ >= limits_.max_rounds) return fail({ReconError::Kind::NoConvergence, {}, rounds_, 0});

  RangeBuilder builder(limits_.max_request);
  for (std::size_t i = 0; i < ranges->size(); ++i) {
    const ReconBound& bound = (*ranges)[i].upper;
    // Settled ranges, listings included, go back as skips; open ones carry this side's summary for
    // the peer to compare.
    const bool pushed = unsettled[i] ? builder.try_push(ReconRange::summary(bound, unsettled[i]->count,
                                                                             unsettled[i]->fingerprint))
                                     : builder.push_skip(bound);
    if (pushed) continue;
    // Out of room: one fingerprint to infinity stands for everything not said yet.
    const bool work_left = std::any_of(unsettled.begin() + static_cast<std::ptrdiff_t>(i), unsettled.end(),
                                       [](const auto& range) { return range.has_value(); });
    if (work_left) {
      // The rest is the local runs from range i on; those under a fingerprint are prepared already.
      const std::size_t from = builder.ranges().empty() ? 0 : local[i - 1].end;
      std::vector<ReconRun> unprepared;
      for (std::size_t j = i; j < ranges->size(); ++j) {
        if ((*ranges)[j].mode != ReconMode::Fingerprint) unprepared.push_back(local[j]);
      }
      index_.prepare(items, unprepared);
      builder.try_push(ReconRange::summary(ReconBound::infinity(), items.size() - from,
                                           index_.fingerprint(from, items.size())));
    } else {
      builder.push_skip(ReconBound::infinity());
    }
    ++overflows_;
    break;
  }
  // The state remains AwaitingReply, which lets the next reply in.
  return std::optional<Bytes>(send(builder));
}

}  // namespace corvetail::core
