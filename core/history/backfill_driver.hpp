#pragma once
// BackfillDriver: one run that fills in a group's history from the nerves (archive nodes), page
// by page and window by window. It does no I/O of its own: the caller polls it with the clock and
// the sources connected now, sends the page requests it returns, feeds back every answer or
// failure, and wakes it again at `next_deadline`. That keeps every window, turn and expiry
// testable by hand.
//
//   BackfillDriver driver(BackfillStart::of(claimed.run), timings_of(claimed.run));
//   auto requests = driver.poll(now, nerves, registry.is_current_run(group, token));
//   for (auto& r : requests) send(r);          // later: driver.on_page(r.id, answer, now)
//   if (auto done = driver.outcome()) { if (auto d = driver.nerve_delta()) ask_nerves(*d); … }
//
// First contact asks every source at once with the reason's first cursor (the largest value is
// a probe that brings only the responder's total); once a useful answer came from a source of
// the best standing still in play (`BackfillStart::standing`), the others get
// `first_contact_grace` more. The principal is the useful answer of the best standing, and among
// those the one with the greatest total (ties go to the source listed first): a peer that merely
// holds a copy, which anybody who knows the group's id can, does not lead while one of better
// standing answers. Its total sizes the window ladder (`HistoryLadder`), which then says which
// page to ask of the current source, oldest first within each window, `page_pause` apart after
// a page that carried rows.
//
// A source that brings its history to the end with a total short of this node's own count, or
// of a total that a source of the same or better standing reported, held only part of it: the
// run does not end there while such a source is left to ask; it leaves that one out and makes
// first contact again with the rest (once per source and run).
//
// A request the source left unanswered while still connected is no failure of the source: a
// server does that to an asker over its limits for now, and serves it again once its minute is
// over. The run waits `kRefusalPause` and asks the same source again, for the same page, or, at
// first contact when nobody else gave a page, for the first one; another source is not asked
// meanwhile, so a member's refusal never hands the fill to a stranger, and a stranger refusing is
// asked no more often than its minute allows. The `kMaxRefusals`-th request in a row a source
// leaves unanswered gives it up for the run (refusal_streaks.hpp): it fails, and is not asked
// again; a run whose every connected source gave up ends Failed.
//
// A failed request, a page whose every row was refused, or one that does not move the cursor
// counts as a failure: the source is left out for the rest of the run (a failing, forging or
// stuck source would only fail again) and the next connected source in the list takes over
// after `failure_pause`. `max_unanswered_tries` failures in a row end the run.
//
// A source that pages by row can keep the cursor inside one second for ever, one made-up row a
// page; past the rows it counts in the whole group, or after two pages within the second that
// stored nothing new, the rest of that second is skipped and reported as saturated.
//
// On a metered network a group that already holds a window's worth of messages (the ladder's
// `per_window`) fetches older windows only as the user scrolls: at each window boundary the run
// waits for a scroll push in the group's registry entry (one window per push), looking again
// every `recheck` whether the network is still metered. A push that came while the network was
// not metered is dropped at the next boundary.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/backfill_registry.hpp"
#include "core/history/backfill_run.hpp"
#include "core/history/foreground_gate.hpp"
#include "core/history/history_ladder.hpp"
#include "core/history/history_request_error.hpp"
#include "core/history/refusal_streaks.hpp"
#include "core/history/serve_limiter.hpp"
#include "core/store/messages_read.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

enum class BackfillOutcome : std::uint8_t { Done = 0, Stopped = 1, Failed = 2, Previewed = 3, NoSource = 4 };
/// "Done", "Stopped", "Failed", "Previewed", "NoSource".
std::string_view backfill_outcome_name(BackfillOutcome outcome);

struct BackfillTimings {
  p2p::Duration page_pause = std::chrono::milliseconds(500);
  p2p::Duration idle_recheck = std::chrono::seconds(3);
  p2p::Duration failure_pause = std::chrono::seconds(1);
  p2p::Duration first_contact_grace = std::chrono::seconds(2);
  /// The asker's own deadline for one page; past it the request counts as failed.
  p2p::Duration request_deadline = std::chrono::seconds(75);
  std::uint32_t max_unanswered_tries = 3;
};
BackfillTimings timings_of(const BackfillRun& run);

/// A page holding this many rows is full even without the responder's more flag.
inline constexpr std::size_t kFullPageRows = 2000;

/// What one answered request yields once the page is stored.
struct HistoryPageAnswer {
  std::vector<std::int64_t> timestamps;  // of the page's rows
  std::int64_t total = 0;                // the responder's count for the group
  std::uint64_t local_count = 0;         // the group's rows here after the save
  std::uint32_t unsaved_rows = 0;        // rows the checks refused
  std::uint64_t saved_rows = 0;          // rows stored anew (not held here before)
  std::uint64_t last_second_count = 0;   // the group's rows here in the second of the last row
  bool more = false;
  std::uint64_t bytes = 0;               // the page's size as received
  /// From a responder that pages by row: the id of the page's last row, after which the next
  /// page is asked.
  std::optional<std::string> last_row{};
};

struct PageRequest {
  std::uint64_t id = 0;
  p2p::PeerId peer;
  std::int64_t after = 0;
  /// Within second `after`, the row the page starts after (see `HistorySyncRequest`).
  std::optional<std::string> after_row{};
};

/// What a run needs to know of the group when it starts; `of` reads it from the store.
struct BackfillStart {
  std::string group_id;
  BackfillReason reason;
  std::int64_t started_at = 0;  // Unix seconds: the top of the history
  HistoryLadderConfig window;
  std::optional<std::int64_t> newest_local;  // newest stored message time not in the future
  std::optional<std::int64_t> read_ts;       // where the user last read
  std::int64_t created_at = 0;               // the group's creation: no history below it
  std::uint64_t local_count = 0;

  static BackfillStart of(const BackfillRun& run);
  /// One pass from `first_after` upward, whatever the total: the fill of a group just joined.
  static BackfillStart single_pass(std::string group_id, std::int64_t first_after);

  std::optional<std::int64_t> first_after_override;
  /// How well each source is known to hold the group, 0 best (`HistoryHost::source_standing`);
  /// none: every source stands alike.
  std::function<std::uint8_t(const p2p::PeerId&)> standing;
  /// Told what each source did (asked, answered, failed) for the group's sync state; none in
  /// a run started without a host.
  std::shared_ptr<HistoryHost> host;
  /// Where the group's saturated seconds are recorded; none: they are only counted.
  SqliteStorePtr store;
  /// The sources' unanswered requests in a row (refusal_streaks.hpp); none: the run's own.
  std::shared_ptr<RefusalStreaks> refusals;
};

/// What the window ladder reads of a page: a page of `kFullPageRows` rows is full.
LadderPage ladder_page_of(const HistoryPageAnswer& page);
/// The cursor of a run's first requests: the largest value is a probe that brings only the
/// responder's total.
std::int64_t first_after_of(const BackfillStart& start);
/// Where a run that only follows a sibling turns to the nerves when no sibling page came.
std::optional<std::int64_t> switch_time_of(const BackfillStart& start);

/// Where a run's scroll pushes come from: its group's registry entry, held by `token`.
struct ScrollPushes {
  std::shared_ptr<BackfillRegistry> registry;
  std::uint64_t token = 0;
  /// Woken by a push (or a cancel) while the run waits for one.
  p2p::Waker wake;
  p2p::Duration recheck = std::chrono::seconds(5);
};

/// A run that hands over to the nerves: ask every connected nerve for the group after `after`.
/// With `member`, that peer too: its total showed more than the group holds here once the fill
/// ended, and the last page of its delta compares the two counts again, with the fill out of
/// the way, so that a hole a group without nerves cannot leave to them is filled from it.
struct NerveDeltaAsk {
  std::int64_t after = 0;
  std::string reason;
  std::optional<p2p::PeerId> member{};
};

/// What the end of a fill reads of the pages it took.
struct FillSummary {
  std::optional<std::int64_t> newest_at;  // the newest row of any page
  std::optional<p2p::PeerId> source;      // the principal's responder
  std::uint64_t unsaved_rows = 0;         // saturating
  std::int64_t total_at_start = 0;        // the principal's total
  std::int64_t total_at_end = 0;          // the last positive total a page reported
  bool covers_all = false;                // the run walks the group's whole history
  bool several_sources = false;           // a page came from another responder than `source`
};

/// The first useful page a sibling gave before the fill began: the fill starts from it.
struct SiblingFirstPage {
  p2p::PeerId sibling;
  HistoryPageAnswer page;
};

struct BackfillProgress {
  std::optional<p2p::PeerId> principal;
  std::optional<p2p::PeerId> source;  // asked for the next page
  std::int64_t cursor = -1;           // the next page is asked after this time
  std::optional<std::string> cursor_row{};  // within that second, after this row
  std::uint32_t pages = 0;
  std::uint64_t rows = 0;
  std::uint32_t failures = 0;  // in a row
  std::uint64_t local_count = 0;
  std::uint32_t windows = 0;
  std::uint64_t bytes = 0;  // of the pages that did not come from a sibling
  FillSummary summary;
  /// The run reached the end of the history (not merely found nothing to fetch).
  bool completed = false;
  /// The principal said it holds no message of the group: the run ended with nothing to fetch.
  bool nothing_to_fetch = false;
  /// Seconds whose rows filled a whole page and were skipped; the caller records them.
  std::vector<std::int64_t> saturated_seconds;
};

class BackfillDriver {
 public:
  BackfillDriver(BackfillStart start, BackfillTimings timings);
  /// `single_pass` from `first_after`.
  BackfillDriver(std::string group_id, std::int64_t first_after, BackfillTimings timings);
  /// A fill that starts from a sibling's first page instead of asking the sources first; the
  /// rest is paged from the sources the caller polls with.
  BackfillDriver(BackfillStart start, BackfillTimings timings, const SiblingFirstPage& first, p2p::Instant now);

  /// `sources`: the peers that may be asked, in order of preference. `holds_token`: whether the
  /// run still owns its group; when it does not the run ends Stopped and asks nothing more.
  std::vector<PageRequest> poll(p2p::Instant now, const std::vector<p2p::PeerId>& sources, bool holds_token);
  /// From now on nothing is asked while `is_foreground` says the application is in the
  /// background; it is looked at again every `recheck`.
  void hold_in_background(std::function<bool()> is_foreground, p2p::Duration recheck);
  /// From now on a window boundary on a metered network waits for a scroll push.
  void wait_for_scroll_pushes(ScrollPushes pushes);
  void on_page(std::uint64_t id, const HistoryPageAnswer& answer, p2p::Instant now);
  void on_failure(std::uint64_t id, HistoryRequestError error, p2p::Instant now);
  /// A page the caller fetched from the sibling the fill started from, after `progress().cursor`
  /// once `next_deadline` passed: taken like the run's own pages but not counted as them. False
  /// when it did not move the window: the sibling stalls, and the caller turns to the sources.
  bool take_sibling_page(const HistoryPageAnswer& answer, p2p::Instant now);

  /// Where the next page starts when asked of `peer`.
  PageStart start_for(const p2p::PeerId& peer) const;
  /// When the driver next has something to do without an answer arriving.
  std::optional<p2p::Instant> next_deadline() const;
  std::optional<BackfillOutcome> outcome() const { return outcome_; }
  /// Once ended: the delta the nerves are to be asked for, if the run hands over to them.
  const std::optional<NerveDeltaAsk>& nerve_delta() const { return nerve_delta_; }
  const BackfillProgress& progress() const { return progress_; }
  const std::optional<HistoryLadder>& ladder() const { return ladder_; }
  const std::string& group_id() const { return start_.group_id; }

 private:
  enum class Phase { Pause, Contact, Paging, Finished };
  struct Slot {
    PageRequest request;
    std::optional<HistoryPageAnswer> page;
    bool failed = false;
    std::uint8_t standing = 0;
    bool refused = false;  // left unanswered for now: asked again after the server's minute
  };

  bool is_preview() const;
  /// False while the run waits for the foreground; a run that lost its group meanwhile stops.
  bool may_ask(p2p::Instant now, bool holds_token);
  p2p::Instant next_ask() const;
  std::vector<PageRequest> start_contact(p2p::Instant now, const std::vector<p2p::PeerId>& sources);
  std::vector<PageRequest> ask_page(p2p::Instant now, const std::vector<p2p::PeerId>& sources);
  void close_contact(p2p::Instant now);
  std::uint8_t standing_of(const p2p::PeerId& peer) const;
  /// The grace starts once a useful answer came from the best standing still in play.
  void start_grace_when_due(p2p::Instant now);
  /// At the end of the history: whether the responder's total falls short and another source
  /// is left to ask; then the run turns to it.
  bool hands_over_short_end(const p2p::PeerId& responder, const HistoryPageAnswer& answer, p2p::Instant now);
  void begin_windows(const p2p::PeerId& principal, const HistoryPageAnswer& page, std::size_t asked,
                     p2p::Instant now);
  void sum_up(const p2p::PeerId& responder, const HistoryPageAnswer& answer);
  bool contact_over(p2p::Instant now) const;
  void set_up_windows(const HistoryPageAnswer& page);
  void take_page(const p2p::PeerId& responder, const HistoryPageAnswer& answer, p2p::Instant now);
  void after_advance(const LadderStep& step, const HistoryPageAnswer& answer, const p2p::PeerId& responder,
                     p2p::Instant now);
  void source_failed(const p2p::PeerId& peer, p2p::Instant now);
  /// Whether the refused page waits for the source's next minute (false: it counts as failed).
  bool pause_for_refusal(const PageRequest& request, HistoryRequestError error, p2p::Instant now);
  /// Every connected source left `kMaxRefusals` requests in a row unanswered: the run ends.
  bool all_given_up(const std::vector<p2p::PeerId>& sources);
  /// A source keeping the cursor inside one second too long: the rest of it is skipped.
  void leave_overstayed_second(const p2p::PeerId& responder, const HistoryPageAnswer& answer, std::int64_t from,
                               LadderStep& step);
  void count_failure(p2p::Instant now);
  /// At a window boundary, and at each recheck of the wait: whether the next window waits.
  bool window_waits_for_scroll(std::uint64_t local_count);
  /// False while the window still waits; a run that lost its group meanwhile stops.
  bool scroll_released(p2p::Instant now);
  void finish(BackfillOutcome outcome);

  void note_source(const p2p::PeerId& source, SourceEvent event) const;
  /// Keeps the greatest total the source answered this run.
  void note_reported(const p2p::PeerId& source, std::int64_t total);

  BackfillStart start_;
  BackfillTimings timings_;
  std::int64_t first_after_ = -1;
  Phase phase_ = Phase::Pause;
  p2p::Instant pause_until_{};
  std::vector<Slot> slots_;
  std::optional<p2p::Instant> contact_grace_;
  p2p::Instant contact_deadline_{};
  std::optional<PageRequest> in_flight_;
  p2p::Instant in_flight_deadline_{};
  std::set<p2p::PeerId> left_out_;
  std::shared_ptr<RefusalStreaks> refusals_;
  SecondWatch within_second_;
  std::set<p2p::PeerId> handed_over_;           // ended short once this run
  std::map<p2p::PeerId, std::int64_t> reported_;  // the greatest total each source answered
  std::map<std::uint64_t, p2p::PeerId> contact_asked_;  // first-contact requests, answered late too
  std::vector<p2p::PeerId> last_sources_;
  std::optional<p2p::PeerId> rotate_from_;
  std::optional<p2p::PeerId> sibling_;  // whose pages are not the run's own
  std::optional<p2p::PeerId> cursor_from_;  // whose page the cursor's row comes from
  std::optional<HistoryLadder> ladder_;
  std::uint64_t next_id_ = 1;
  BackfillProgress progress_;
  std::optional<BackfillOutcome> outcome_;
  std::optional<NerveDeltaAsk> nerve_delta_;
  std::function<bool()> is_foreground_;
  std::optional<ForegroundGate> gate_;
  std::optional<ScrollPushes> scroll_;
  std::optional<p2p::Instant> scroll_recheck_;  // set while a window waits for a push
};

}  // namespace corvetail::core
