#pragma once
// The full-pass steps: what follows a stored history page that nobody outside the history
// machinery waits for. Plain paging asks the same peer for the next page; a page that shows a
// peer holding more of a group than this node can launch a full pass with that peer, or give
// the peer a turn behind the pass that already runs; a pass ends when its pages run out, when
// a page does not advance, on a metered network, when the group's backfill takes it over, when
// no page of it came for 10 minutes, or when its next page could not be had. A page the peer
// left unanswered while connected (a server does so while the asker is over its rate, as anyone
// it cannot prove a member is after 12 pages a minute) is asked again by the history exchange
// after the server's minute, and the pass waits for it; it reaches the steps as not had only once
// the peer is given up (refusal_streaks.hpp). Paging stops early once the node holds exactly as
// many rows of the group as the peer counts and a page brought nothing new, and the rest of a second is
// skipped once its pages by row go on past what the peer counts, or twice bring nothing new
// (`core::second_overstays`). Every step runs with the ledger locked by its caller (the history
// saver) and never waits for the network: requests leave through `FullPassHost::request_page`.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/swarm_task/history/full_pass_ledger.hpp"
#include "core/history/wake_horizon.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::size_t kFullPageRows = 50;
inline constexpr p2p::Duration kNextPagePause = std::chrono::milliseconds(500);
inline constexpr std::int64_t kPrivateChatResyncRows = 50;

/// What the steps reach besides the ledger.
struct FullPassHost {
  using RequestPage =
      std::function<void(const p2p::PeerId&, const std::string&, p2p::Duration, const core::PageStart&)>;
  core::SqliteStorePtr store;
  std::shared_ptr<p2p::TimerSource> timers;
  std::function<bool()> unmetered = [] { return true; };
  std::function<bool(const p2p::PeerId&)> is_nerve = [](const p2p::PeerId&) { return false; };
  /// The backfill registry: is the group being filled, and is a sibling device paging it.
  std::function<bool(const std::string&)> in_backfill_registry = [](const std::string&) { return false; };
  std::function<bool(const std::string&)> paged_by_sibling = [](const std::string&) { return false; };
  /// The process-wide set of private chats; the store's table is asked after it.
  std::function<bool(const std::string&)> known_private_chat = [](const std::string&) { return false; };
  /// Asks the peer for the group's page after `start`, once `delay` passed; the page comes back
  /// through the saver with nobody waiting for it.
  RequestPage request_page = [](const p2p::PeerId&, const std::string&, p2p::Duration, const core::PageStart&) {};
  /// Where the history ends just after a pause of the process.
  std::shared_ptr<core::WakeHorizon> wake_horizon = std::make_shared<core::WakeHorizon>();
};

/// The request a page answers, as the step needs it.
struct PageStepEntry {
  bool waiting_command = false;  // someone waits for the page itself: the step only hands it over
  std::optional<std::int64_t> after_ts;
  std::optional<std::string> full_sync_group;
  std::optional<std::string> after_row{};  // within second after_ts, the row asked after
};

struct PageStepItem {
  p2p::PeerId peer;
  std::string group_id{};
  std::vector<std::int64_t> timestamps{};  // of the page's messages, in order
  std::string first_row_group{};           // the group id of the page's first message
  std::int64_t peer_total = 0;  // below 1: no total
  std::uint32_t unsaved = 0;    // rows not stored for a reason that may pass
  bool cut = false;             // the peer stopped the page at its limit
  std::optional<std::string> last_row{};  // from a peer that pages by row: its page's last row
  std::uint64_t saved = 0;        // rows stored anew
  std::uint64_t local_count = 0;  // the group's rows here after the save
  std::uint64_t last_second_count = 0;  // of them, in the second of the page's last row
};

struct NextPage {
  std::int64_t after_ts = 0;
  bool saturated = false;
  std::optional<std::string> after_row{};
  bool operator==(const NextPage&) const = default;
};

struct PageStepResult {
  bool handed_over = false;
  bool launched = false;  // a full pass, a delta or a re-request went out
  std::optional<NextPage> next;
};

/// How a pass ended, for the turn advance: a text, with the pass's last total when it had one.
struct PassOutcome {
  std::string text;
  std::optional<std::int64_t> total;
};

PageStepResult history_page_step(const FullPassHost& host, FullPassLedger& ledger, const PageStepEntry& entry,
                                 const PageStepItem& page);

/// The last page of a request: compares the peer's total with the node's count.
bool compare_counts(const FullPassHost& host, FullPassLedger& ledger, const std::string& group_id,
                    const p2p::PeerId& peer, std::int64_t peer_total);
void full_sync_flag_rule(const FullPassHost& host, const p2p::PeerId& peer,
                         std::size_t count, const std::optional<std::string>& full_sync_group,
                         const std::string& first_row_group);

void advance_turns(const FullPassHost& host, FullPassLedger& ledger, const std::string& group_id,
                   const PassOutcome& outcome);
void expire_full_passes(const FullPassHost& host, FullPassLedger& ledger);
/// A page request after `asked` failed (`failed`) or could not be sent; ends the pass it was the
/// next page of.
void end_pass_on_request_failure(const FullPassHost& host, FullPassLedger& ledger, const p2p::PeerId& peer,
                                 const std::string& group_id, const core::PageStart& asked, bool failed);
void forget_removed_group_turns(const FullPassHost& host, FullPassLedger& ledger);

/// A private chat whose peer holds more: its newest messages are asked again, once per total
/// per 10 minutes.
void resync_private_chat(const FullPassHost& host, FullPassLedger& ledger, const std::string& chat_id,
                         const p2p::PeerId& peer, std::int64_t peer_total, std::int64_t local);

/// Whether the group is being filled by the backfill (registry, fill mark or preview mark; a
/// failed read counts as filled).
bool group_in_backfill(const FullPassHost& host, const std::string& group_id);

}  // namespace corvetail::app::swarm_task
