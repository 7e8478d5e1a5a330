#pragma once
// Whether a new live send into a group or a private chat has room to wait: what waits there for
// someone to listen is bounded, and a send beyond the bound is refused before anything of it is
// stored, with the sentence the sender is shown. The live outbox answers; start-up plugs it in.
// Until then (and in runs without one) every send has room. Safe from any thread; never waits
// on the network.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/network_queues/live_audience.hpp"

namespace corvetail::app {

class LiveSendRoom {
 public:
  virtual ~LiveSendRoom() = default;
  /// The sentence a new send into `group_id` is refused with, when what waits has no room.
  virtual std::optional<std::string> refusal(const std::string& group_id, LiveAudience audience) const = 0;
  /// A send whose row is stored but which never reached the network task: it waits in the table
  /// and goes with the next flush.
  virtual void park(const std::string& group_id, LiveAudience audience) = 0;
};

class LiveSendRoomCell {
 public:
  void set(std::shared_ptr<LiveSendRoom> room) { room_.store(std::move(room)); }
  /// No refusal while nothing is plugged in.
  std::optional<std::string> refusal(const std::string& group_id, LiveAudience audience) const;
  /// False while nothing is plugged in.
  bool park(const std::string& group_id, LiveAudience audience) const;

 private:
  std::atomic<std::shared_ptr<LiveSendRoom>> room_;
};

}  // namespace corvetail::app
