#pragma once
// This node publishes no announcement of its location; an earlier version did. Once per
// installation the earlier announcement is withdrawn: an empty kind-10100 event with the one
// tag ["d", "crvt3"] under the announcement key takes its place on every relay (the kind is
// replaceable). The setting "nostr:announce_retired" records the success, so later starts only
// read it. Without an announcement key the client's own keys sign.
#include <cstdint>
#include <functional>
#include <memory>

#include "app/nostr/client/nostr_client.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::nostr {

inline constexpr const char* kAnnounceRetiredKey = "nostr:announce_retired";

UnsignedEvent build_announce_retraction();

struct RetractionParts {
  NostrClientPtr client;
  core::SqliteStorePtr store;
  std::shared_ptr<p2p::TimerSource> timers;
  /// The announcement key; none: the client signs.
  const NostrKeys* announce_key = nullptr;
  std::function<std::int64_t()> unix_now;
};

/// 10 s after its start, then every 300 s until one relay took the retraction.
p2p::Task<void> retract_old_announcement(RetractionParts parts);

}  // namespace corvetail::app::nostr
