#pragma once
// The ways into the background lane: a request handed to its bounded queue (4,096; a request
// that finds it full is dropped with a line, as received messages fill it), and the consumer of
// the received messages' media wishes, which turns each wish worth fetching into a request.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/downloads/lane_records.hpp"
#include "app/state/media/media_wishes.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {
class AppState;
}

namespace corvetail::app::downloads {

/// False, with a line, when the queue is full or closed.
bool offer_background_gesture(const LaneRecords& lanes, MediaGesture gesture);

/// What a wish is checked against before it becomes a request.
struct WishChecks {
  std::function<bool(std::string_view cid)> present_locally;
  std::function<bool(std::string_view cid)> parked;
  std::function<bool(std::string_view cid)> blocked;
};

/// The request a wish makes (its source peer first, else `own`), or none for a content id that
/// is not 64 lower-case hex digits, already here, parked or blocked.
std::optional<MediaGesture> wish_gesture(const swarm_task::AutoFetchItem& wish, const p2p::PeerId& own,
                                         const WishChecks& checks);

/// The checks of a running node: the account's media files, the not-found park, the blocklist.
WishChecks node_wish_checks(const AppState& state, const std::filesystem::path& account);

/// Takes the wishes as they come, for the life of the node.
p2p::Task<void> run_wish_intake(std::shared_ptr<swarm_task::MediaWishes> wishes, LaneRecords lanes, p2p::PeerId own,
                                WishChecks checks);

}  // namespace corvetail::app::downloads
