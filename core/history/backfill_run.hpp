#pragma once
// A backfill run: why it runs (`BackfillReason`), its context (`BackfillRun`), the own devices it
// may ask first (`SiblingPlan`) and the one interface through which the history fill reaches
// the rest of the application (`HistoryHost`). Keeping that seam narrow lets the whole fill run
// against a simulated host in tests.
//
// Starting a run claims its group in the backfill registry; only the holder of the current token
// may act on the group, and a run that lost it stops at its next check:
//
//   auto claimed = start_backfill_run(run);          // none: another run keeps the group
//   if (claimed) drive(BackfillDriver(claimed->run, claimed->token, ...));
//
// Page, reconciliation round and fetch requests are not host calls: the driver hands them to its
// caller, which sends them through the network task and feeds the answers back.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/history/backfill_registry.hpp"
#include "core/history/refusal_streaks.hpp"
#include "core/history/group_sync_notes.hpp"
#include "core/history/history_ladder.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

namespace backfill_reason {
struct FillFromScratch {};
struct FillResumed {
  std::int64_t floor = 0;
};
struct Preview {
  std::int64_t cursor = 0;
};
struct DeltaWithSibling {
  std::int64_t since = 0;
};
struct ResumeSiblingCut {
  std::int64_t cut_at = 0;
};
/// The user opened the group screen; once the siblings had their turn the run becomes
/// `follow_up`: 0 a delta with a sibling from `since`, 1 resuming the sibling's cut at `at`,
/// 2 a resumed fill from `at`, 3 a fill from scratch.
struct EnterGroup {
  std::uint8_t follow_up = 0;
  std::int64_t at = 0;
  std::int64_t since = 0;
};
}  // namespace backfill_reason

using BackfillReason =
    std::variant<backfill_reason::FillFromScratch, backfill_reason::FillResumed, backfill_reason::Preview,
                 backfill_reason::DeltaWithSibling, backfill_reason::ResumeSiblingCut, backfill_reason::EnterGroup>;

/// "relleno desde cero", "relleno reanudado", "vista previa", "delta con hermano",
/// "retomar el corte del hermano", and "delta con hermano" again for an opening.
std::string_view backfill_reason_label(const BackfillReason& reason);
RunKind run_kind_of(const BackfillReason& reason);

/// x − 1 for x ≥ 1, else −1: the cursor that asks from x on.
std::int64_t minus_one(std::int64_t x);
/// The after_ts that asks from `second` on, that second included, never below 0 (the wire's
/// after_ts is unsigned): `minus_one` of a second of 1 or later, else 0.
std::int64_t from_second_on(std::int64_t second);

/// Everything the fill needs of the application. Implementations keep their own locks; every
/// call is short and never waits on the network.
class HistoryHost {
 public:
  virtual ~HistoryHost() = default;
  /// The connected archive nodes, sorted.
  virtual std::vector<p2p::PeerId> connected_nerves() = 0;
  virtual bool is_metered() = 0;
  virtual bool is_foreground() = 0;
  /// What polls the host's runs again when something they wait for changes off the clock (a
  /// scroll push); a host that polls its runs on every change of its own gives the default,
  /// which wakes nothing.
  virtual p2p::Waker run_waker() { return {}; }
  virtual bool is_not_sibling(const p2p::PeerId& peer) = 0;
  /// The account's other devices that are connected, sorted.
  virtual std::vector<p2p::PeerId> connected_siblings() = 0;
  virtual bool sibling_speaks_recon(const p2p::PeerId& peer) = 0;
  /// How the sibling is reached now: 0 relay, 1 direct, 2 local network. A host that cannot
  /// tell counts it as relayed, the slowest.
  virtual std::uint8_t sibling_link(const p2p::PeerId& /*peer*/) { return 0; }
  /// Queues one history request for the group after `after`; the answer goes to the saver.
  virtual void send_history_request(const p2p::PeerId& peer, const std::string& group_id, std::int64_t after) = 0;
  virtual void mark_sibling_no_recon(const p2p::PeerId& peer, std::string_view reason) = 0;
  /// Spends the open group screen's one automatic resume; true when it was still there.
  virtual bool take_sibling_cut(const std::string& group_id) = 0;
  /// Records the group's sync phase (1: syncing) for the interface.
  virtual void set_sync_phase(const std::string& group_id, std::uint8_t phase) = 0;
  /// Records what one source did for the group's fill, or for a page asked for the saver
  /// (asked, answered, failed), for the interface's sync state. A host without such a board
  /// leaves it.
  virtual void note_source_event(const std::string& /*group_id*/, const p2p::PeerId& /*source*/,
                                 const SourceEvent& /*event*/) {}
  /// How well the peer is known to hold the group, 0 best: an own device, then a member the
  /// group's rows prove, an archive, a peer seen in it, one on its topic, one known for nothing.
  /// A run prefers the best standing that answers, and does not end on a source whose total
  /// falls short of a better one's. A host that cannot tell answers 0 for all.
  virtual std::uint8_t source_standing(const std::string& /*group_id*/, const p2p::PeerId& /*peer*/) { return 0; }

  /// Asks every connected nerve for the group's history after `after_ts`, one after the other.
  void request_delta_from_nerves(const std::string& group_id, std::int64_t after_ts, std::string_view reason);
};

/// The open group screen's one automatic resume, which a sibling that went away spends.
class OpeningResume {
 public:
  void opened(const std::string& group_id);
  bool take(const std::string& group_id);

 private:
  std::mutex mutex_;
  std::optional<std::string> open_group_;
  bool resume_left_ = false;
};

struct SiblingTimings {
  p2p::Duration first = std::chrono::seconds(6);
  p2p::Duration second = std::chrono::seconds(12);
  p2p::Duration third = std::chrono::seconds(20);
};

struct SiblingCandidate {
  p2p::PeerId peer;
  std::uint8_t status = 0;  // 3: left out of the pass
  std::uint8_t link = 0;    // how it is reached: 0 relay, 1 direct, 2 local network
  std::uint32_t pages = 0;
  std::uint64_t rows = 0;
};

/// The own devices a run asks before the nerves, in the order the host listed them.
struct SiblingPlan {
  std::optional<std::int64_t> first_bound;
  std::optional<std::int64_t> second_bound;
  std::vector<SiblingCandidate> candidates;
  SiblingTimings timings;
  std::size_t cursor = 0;
  std::uint8_t state = 6;  // 6 as built, 7 while its pass runs, 5 and below once it ended
  /// What the pass received: pages, rows and bytes, and how long the first useful page took.
  std::uint32_t pages = 0;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  std::optional<p2p::Duration> first_page_after;
  /// The candidate the pass is on, unless it ran out or was left out.
  const SiblingCandidate* current() const;
};

/// The time below which the rest is asked of the nerves: min(first_bound − 1, second_bound).
std::optional<std::int64_t> nerve_delta_bound(const SiblingPlan& plan);

struct BackfillRun {
  BackfillRun(std::shared_ptr<HistoryHost> host, std::shared_ptr<BackfillRegistry> registry, SqliteStorePtr store,
              std::string group_id, BackfillReason reason, std::int64_t started_at);

  std::optional<p2p::PeerId> excluded_sibling;
  BackfillReason reason;
  std::string group_id;
  p2p::Duration page_pause = std::chrono::milliseconds(500);
  p2p::Duration idle_recheck = std::chrono::seconds(3);
  p2p::Duration failure_pause = std::chrono::seconds(1);
  p2p::Duration scroll_recheck = std::chrono::seconds(5);
  p2p::Duration first_contact_grace = std::chrono::seconds(2);
  p2p::Duration background_recheck = std::chrono::seconds(2);
  std::uint32_t max_unanswered_tries = 3;
  SiblingTimings sibling_timings;
  std::shared_ptr<HistoryHost> host;
  std::shared_ptr<BackfillRegistry> registry;
  SqliteStorePtr store;
  std::int64_t started_at = 0;  // Unix seconds, when the run was asked for
  HistoryLadderConfig window;
  bool speaks_recon = false;
  /// How many requests of the group each source left unanswered in a row: shared with the
  /// node's other asks of the group, so a source given up by one is given up by all.
  std::shared_ptr<RefusalStreaks> refusals = std::make_shared<RefusalStreaks>();
};

struct ClaimedRun {
  BackfillRun run;
  std::uint64_t token = 0;
};

/// Claims the group for the run; none when another run keeps it. A fill marks the group syncing.
std::optional<ClaimedRun> start_backfill_run(BackfillRun run);
/// An open run that turns into a fill marks the group syncing; false for anyone but the holder.
bool promote_to_fill(const BackfillRun& run, std::uint64_t token);

/// The running fill's floor, else the stored fill mark's number; none when neither is readable.
std::optional<std::int64_t> fill_floor(BackfillRegistry& registry, SqliteStore& store, const std::string& group_id);
/// The group's message count; 0 when it cannot be read.
std::uint64_t group_message_count(SqliteStore& store, std::string_view group_id);

/// Any connected sibling, unless the run is a preview or the network is metered.
std::optional<SiblingPlan> build_sibling_plan(const BackfillRun& run);
/// The connected siblings that reconcile, but the excluded one; none on a metered network.
std::optional<SiblingPlan> build_recon_sibling_plan(const BackfillRun& run);
bool any_sibling_speaks_recon(const BackfillRun& run);

/// The user left the group screen: from where the nerves are asked for what the pass did not
/// bring (the plan's bound, capped at the newest local message, else `after_ts`).
std::int64_t after_leaving(const BackfillRun& run, std::int64_t after_ts, const SiblingPlan* plan);
/// The user left the group screen: the nerves are asked for what the pass did not bring.
void nerve_delta_after_leaving(const BackfillRun& run, std::int64_t after_ts, const SiblingPlan* plan);

/// How the sibling pass ended; a sibling that went silent, failed or left spends the opening's
/// one automatic resume while the run still holds its token.
void end_sibling_pass(const BackfillRun& run, std::uint64_t token, std::uint8_t end_reason);

}  // namespace corvetail::core
