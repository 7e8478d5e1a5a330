#pragma once
// ProbableHolders: per content id, the peers first asked for it because they probably hold it,
// so that a request goes to everyone else ("widened") only when those do not deliver: all of
// them answered without it, or 5 s went by. At most 1024 entries (a new one evicts the oldest)
// and each lives 120 s; a widened entry keeps later requests for its id from going only to
// probable holders until it expires. Thread-safe: one mutex, held for one operation; the
// network task alone changes it, other tasks may hold the handle.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::size_t kProbableHoldersCap = 1024;
inline constexpr p2p::Duration kProbableHoldersLife = std::chrono::seconds(120);
inline constexpr p2p::Duration kProbableHoldersPatience = std::chrono::seconds(5);

/// A request to widen: the content id and the probable holders already asked (left out).
struct WidenRequest {
  std::string cid;
  std::set<p2p::PeerId> asked;
};

class ProbableHolders {
 public:
  /// The peers to ask, `peers` itself, or nothing when the request goes wide. An empty list
  /// widens the id's entry; an entry younger than 5 s with holders still pending takes the
  /// new peers in; an older or emptied one widens.
  std::optional<std::vector<p2p::PeerId>> admit(const std::string& cid, p2p::Instant now,
                                                const std::vector<p2p::PeerId>& peers);
  /// Entries 5 s old not yet widened are widened now and returned in content id order;
  /// entries 120 s old go.
  std::vector<WidenRequest> expire(p2p::Instant now);
  /// `peer` answered without `cid`; when it was the last pending holder of an entry not yet
  /// widened, the entry widens and its probable holders come back.
  std::optional<WidenRequest> note_miss(const std::string& cid, const p2p::PeerId& peer);

  std::size_t size() const;

 private:
  struct Entry {
    p2p::Instant created;
    std::set<p2p::PeerId> probables;
    std::set<p2p::PeerId> pending;
    bool widened = false;
  };
  void drop_expired(p2p::Instant now);

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace corvetail::app::swarm_task
