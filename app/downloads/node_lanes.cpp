/*
 * Links the media commands to the download lanes through the records they share; no download runs
 * here. A request clears earlier cancels and then queues a gesture, while a cancel marks its ids
 * and wait_downloads_released watches the lanes' sets until the ids are gone. The futures handed
 * out carry their own handles and do not refer back to this object.
 */
#include "app/downloads/node_lanes.hpp"

#include <algorithm>
#include <iterator>

#include "app/downloads/background/gesture_intake.hpp"
#include "app/downloads/part_writer/part_writer.hpp"
#include "app/downloads/scheduler_cid.hpp"
#include "app/network_queues/queue_command.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {
namespace {

constexpr auto kReleaseWaitMax = std::chrono::seconds(2);
constexpr auto kReleasePoll = std::chrono::milliseconds(100);

/// Until neither lane holds any of the ids (a download running in either, or one the express
/// lane still prepares), or for at most 2 s.
p2p::Task<void> wait_released(std::shared_ptr<CidSet> downloading, std::shared_ptr<CidSet> express,
                              std::shared_ptr<p2p::TimerSource> timers, std::vector<std::string> cids) {
  const auto start = timers->now();
  for (;;) {
    // An id in either set counts as held. An empty list holds nothing, so the wait ends at once
    // without a sleep.
    const bool held = std::any_of(cids.begin(), cids.end(), [&](const auto& cid) {
      return downloading->contains(cid) || express->contains(cid);
    });
    // The caller is not told which of the two ended the wait, so a return is no proof that the
    // lanes have let go.
    if (!held || timers->now() - start > kReleaseWaitMax) co_return;
    auto resting = timers->sleep(kReleasePoll);
    co_await std::move(resting);
  }
}

}  // namespace

void NodeLanes::withdraw_earlier_cancel(std::string_view cid) {
  lanes_.cancel_requests->erase(cid);
  lanes_.purge_requests->forget(cid);
}

void NodeLanes::express(LaneRequest request) {
  if (!is_scheduler_cid(request.cid)) return;
  // This comes before the gesture is queued: the other way round, a lane could take the gesture
  // while the old cancel still stood.
  withdraw_earlier_cancel(request.cid);
  // The user opens what a clean-up removed: from now on it may be fetched as any other object.
  (void)lanes_.kept_from_background->release(request.cid);
  // try_send does not wait for room and its result is dropped, so the caller learns nothing of a
  // gesture the queue did not take. The id is moved out last because the steps above still read
  // it.
  auto queue = lanes_.express_gestures->sender;
  (void)queue.try_send(MediaGesture{std::move(request.hint), std::move(request.cid)});
}

std::optional<std::pair<std::uint64_t, p2p::Duration>> NodeLanes::route_command_seek(std::string_view cid,
                                                                                     std::uint64_t offset,
                                                                                     p2p::Instant now) {
  return lanes_.seek_router->route_command_seek(cid, offset, now);
}

// Unlike an express request, this does not release an id from kept_from_background.
void NodeLanes::background(LaneRequest request) {
  if (!is_scheduler_cid(request.cid)) return;
  withdraw_earlier_cancel(request.cid);
  (void)offer_background_gesture(lanes_, MediaGesture{std::move(request.hint), std::move(request.cid)});
}

// The downloads:: qualifier is needed, since inside the class the plain name finds this method and
// not the free function. account_() is asked on each call, so the folder is that of the account
// open at that moment.
std::uint64_t NodeLanes::cancel_downloads_matching(const std::vector<std::string>& cids) {
  return downloads::cancel_downloads_matching(*lanes_.purge_requests, *lanes_.cancel_requests, *lanes_.lane_cids,
                                              *lanes_.express_cids, account_(), cids, *part_writer_registry(),
                                              timers_->now());
}

p2p::BoxFuture<void> NodeLanes::wait_downloads_released(std::vector<std::string> cids) {
  return p2p::boxed(wait_released(lanes_.lane_cids, lanes_.express_cids, timers_, std::move(cids)));
}

void NodeLanes::keep_from_background(const std::vector<std::string>& cids, core::KeptCause cause) {
  std::vector<std::string> valid;
  std::copy_if(cids.begin(), cids.end(), std::back_inserter(valid), is_scheduler_cid);
  lanes_.kept_from_background->keep(valid, cause, timers_->now(), core::store_now_seconds());
}

// Reads lane_cids alone: an id found only in express_cids answers false here, though
// wait_downloads_released still treats it as held.
bool NodeLanes::downloading(std::string_view cid) const { return lanes_.lane_cids->contains(cid); }

p2p::BoxFuture<void> NodeLanes::request_media_from_peer(p2p::PeerId peer, std::vector<std::string> cids) {
  // Filtering comes first, so a list without one valid id ends up empty and queues no command.
  std::erase_if(cids, [](const std::string& cid) { return !is_scheduler_cid(cid); });
  std::optional<p2p::BoxFuture<SendOutcome>> queued;
  if (links_.network && !cids.empty()) {
    queued = queue_command(*links_.network, SwarmCommand{command::RequestMediaFromPeer{std::move(peer), std::move(cids)}});
  }
  return p2p::make_future<void>([queued = std::move(queued)](p2p::Context& cx) mutable -> p2p::Poll<void> {
    // Only completion is looked at, not the outcome, so the future ends the same way whether or
    // not the command got into the queue. With nothing queued it is ready at the first poll.
    if (queued && (*queued)->poll(cx).is_pending()) return p2p::pending;
    return p2p::ready;
  });
}

bool NodeLanes::seeking() const { return !lanes_.express_cids->empty(); }

bool NodeLanes::source_within_deadline(const p2p::PeerId& peer) const {
  return links_.ledger && links_.ledger->ledger_source_within_deadline(peer, timers_->now());
}

bool NodeLanes::lethe_holder_known(std::string_view cid) const {
  // A negative clock is raised to 0 before the cast; -1 would otherwise wrap to the largest 64-bit
  // value and put the registry's query in the far future.
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(core::store_now_seconds(), 0));
  bool known = false;
  links_.lethe_registry->use([&](const swarm_task::LetheRegistry& registry) { known = !registry.holders(cid, now).empty(); });
  return known;
}

}  // namespace corvetail::app::downloads
