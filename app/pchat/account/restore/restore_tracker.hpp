#pragma once
// How a running restore is judged from one progress snapshot: whether the account state was
// read since the restore began, its phase ("cuenta", "listas", "vistas_previas", "hecho"),
// whether it ends now (everything here, or 72 hours passed), and the status the interface is
// shown, with its revision and whether it has stopped moving. The throttle lets at most one
// status out every 2 seconds, and none while nothing changed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/pchat/account/restore/account_restore_progress.hpp"
#include "app/program/launch_args.hpp"
#include "app/records/system_records.hpp"
#include "core/store/restore_marks.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::pchat {

/// One cycle's snapshot: the account state's counts with the sources the node holds.
struct RestoreProgress {
  std::optional<std::int64_t> fresh_at;
  std::int64_t synced_at = 0;
  std::uint64_t root_seen = 0;
  std::optional<std::string> error;
  std::uint32_t groups_total = 0;
  std::uint32_t groups_ready = 0;
  std::uint32_t groups_registered = 0;
  std::uint32_t groups_synced = 0;
  std::uint32_t groups_without_key = 0;
  std::uint32_t chats_total = 0;
  std::uint32_t chats_ready = 0;
  std::uint32_t previews_pending = 0;
  std::uint32_t other_pending = 0;
  std::uint32_t vault_total = 0;
  std::uint32_t vault_ready = 0;
  std::uint32_t vault_thumbs = 0;
  std::uint32_t nodes_alive = 0;
  std::uint32_t nerves_connected = 0;
};

/// Groups with their row count as ready, archived ones as registered, those with messages as
/// synced; a chat held here counts as ready, one only previewed as a pending preview, and the
/// chat keys still waiting to be applied as other pending work.
RestoreProgress restore_progress_from(const AcctProgress& counts, std::size_t nodes_alive,
                                      std::size_t nerves_connected);

enum class RestorePhase : std::uint8_t { Account = 0, Lists = 1, Previews = 2, Done = 3, None = 4 };
enum class RestoreEnd : std::uint8_t { Running, Done, Expired };

std::string_view restore_phase_text(RestorePhase phase);

struct RestoreVerdict {
  bool account_read = false;
  RestorePhase phase = RestorePhase::Account;
  RestoreEnd end = RestoreEnd::Running;
};

RestoreVerdict judge_restore(const core::RestoreRecord& record, const RestoreProgress& progress, std::int64_t now_s);

/// Follows one restore after another; the revision runs on across them.
class RestoreTracker {
 public:
  /// A new restore is followed from `now_s`.
  void follow(std::int64_t now_s);
  /// Time spent waiting in the background does not count as lack of progress.
  void touch(std::int64_t now_s) { last_change_ = now_s; }
  RestoreStatus build(const core::RestoreRecord& record, const RestoreVerdict& verdict,
                      const RestoreProgress& progress, std::int64_t now_s);

 private:
  struct ProgressKey {
    bool account_read = false;
    RestoreEnd end = RestoreEnd::Running;
    RestorePhase phase = RestorePhase::None;
    std::uint32_t counts[10] = {};
    bool operator==(const ProgressKey&) const = default;
  };
  std::optional<ProgressKey> key_;
  std::int64_t last_change_ = 0;
  RestorePhase phase_ = RestorePhase::None;
  bool slow_ = false;
  std::uint32_t rev_ = 0;
  std::optional<RestoreStatus> last_;
};

class RestoreThrottle {
 public:
  void offer(const RestoreStatus& status);
  bool waiting() const { return waiting_.has_value(); }
  /// When the waiting status may go out; none while nothing waits.
  std::optional<p2p::Instant> publishable_at() const;
  /// Emits the waiting status as "restore-status" when it may go out at `now`.
  void publish(p2p::Instant now, const EmitEvent& emit);

 private:
  std::optional<RestoreStatus> published_;
  std::optional<RestoreStatus> waiting_;
  std::optional<p2p::Instant> published_at_;
};

}  // namespace corvetail::app::pchat
