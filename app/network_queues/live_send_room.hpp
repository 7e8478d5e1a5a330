#pragma once
// Whether a new live send into a group or a private chat has room to wait: what waits there for
// someone to listen, and what was sent and nobody confirmed yet, is bounded, and a send beyond
// the bound is refused before anything of it is stored, with the sentence the sender is shown.
// A send its writer withdraws leaves what waits, row and all (`withdraw`).
// The room is taken under the same lock as the check (`reserve`), so that senders on several
// threads never pass the bound together; the send frees it when it reaches the network task, or
// `release` when it never will. The live outbox answers; start-up plugs it in. Until then (and in
// runs without one) every send has room. Safe from any thread; never waits on the network.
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
  /// The same, and when there is room, a place taken for the send `send_id`.
  virtual std::optional<std::string> reserve(const std::string& group_id, LiveAudience audience,
                                             const std::string& send_id) = 0;
  /// The send a place was taken for will not come (its row could not be stored).
  virtual void release(const std::string& send_id) = 0;
  /// A send whose row is stored but which never reached the network task: it waits in the table
  /// and goes with the next flush.
  virtual void park(const std::string& group_id, LiveAudience audience, const std::string& send_id) = 0;
  /// Its writer withdrew the send: it never goes (again), whether it waits, is on its way or
  /// was sent and not confirmed, and its stored row goes too. Blocking (the store).
  virtual void withdraw(const std::string& group_id, const std::string& send_id) = 0;
};

class LiveSendRoomCell {
 public:
  void set(std::shared_ptr<LiveSendRoom> room) { room_.store(std::move(room)); }
  /// No refusal while nothing is plugged in.
  std::optional<std::string> refusal(const std::string& group_id, LiveAudience audience) const;
  std::optional<std::string> reserve(const std::string& group_id, LiveAudience audience,
                                     const std::string& send_id) const;
  void release(const std::string& send_id) const;
  /// False while nothing is plugged in.
  bool park(const std::string& group_id, LiveAudience audience, const std::string& send_id) const;
  /// False while nothing is plugged in.
  bool withdraw(const std::string& group_id, const std::string& send_id) const;

 private:
  std::atomic<std::shared_ptr<LiveSendRoom>> room_;
};

}  // namespace corvetail::app
