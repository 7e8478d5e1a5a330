#pragma once
// PendingDeletions: deletion signals that arrived before their message. Gossip gives no order,
// so a sender's withdrawal can overtake the message it withdraws; such a signal (already found
// correctly signed) is kept here and applied when the message arrives. Remote peers fill the
// table, so it is bounded twice: entries expire after 7 days, and when it is full the oldest
// entry gives way, with a log line. Times are wall-clock seconds handed in by the caller.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/records/moderation.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::size_t kPendingDeletionCapacity = 1'024;
inline constexpr std::int64_t kPendingDeletionLifetimeSeconds = 7 * 24 * 3600;

struct PendingDeletion {
  core::DeleteMediaSignal signal;
  Bytes envelope_sender;
  std::int64_t kept_at = 0;
  bool operator==(const PendingDeletion&) const = default;
};

class PendingDeletions {
 public:
  explicit PendingDeletions(std::size_t capacity = kPendingDeletionCapacity) : capacity_(capacity) {}

  /// Keeps the signal for its (group, message); a later signal for the same message replaces it.
  void keep(core::DeleteMediaSignal signal, Bytes envelope_sender, std::int64_t now);
  /// The live signal kept for this message, removed from the table.
  std::optional<PendingDeletion> take(const std::string& group_id, const std::string& message_id,
                                      std::int64_t now);
  std::size_t size() const;

 private:
  using Key = std::pair<std::string, std::string>;
  void drop_expired_locked(std::int64_t now);
  void drop_oldest_locked();

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::map<Key, PendingDeletion> entries_;
};

}  // namespace corvetail::app::swarm_task
