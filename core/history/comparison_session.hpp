#pragma once
// The state machine of one comparison of a group's history with an own device (a sibling).
//
// A comparison runs up to four reconciliation sessions. A session hashes this device's items,
// exchanges rounds of range fingerprints with the sibling until both agree on what differs (or
// the round cap is hit), then asks for the missing items in batches. The session decides what
// to do next, which missing items are worth asking for, which of this device's extras are worth
// remembering for that sibling, and when the comparison is complete or should give up.
//
// It is plain data with synchronous steps: the caller does the network and the store, and may
// move the session to a blocking thread for the hashing steps.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/recon/recon_engine.hpp"

namespace corvetail::core {

/// Why a comparison stopped; the numbers are those shown in the caller's summary.
enum class ComparisonStop : std::uint8_t {
  NoAnswer = 0,
  Failure = 1,
  Disconnected = 2,
  Metered = 3,
  TransientRefusal = 4,
  NoRecon = 5,
  NotMyAccount = 6,
  OffProtocol = 7,
  NothingForMe = 8,
  SessionsExhausted = 9,
  TransientLeft = 10,
  BrokenAnswer = 11,
  LeftGroup = 12,
};

std::string_view comparison_stop_text(ComparisonStop code);

struct ComparisonStats {
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t missing = 0;
  std::uint64_t removed_tombstoned = 0;
  std::uint64_t removed_superseded = 0;
  std::uint64_t already_held = 0;
  std::uint64_t removed_transient = 0;
  std::uint64_t invalid = 0;
  std::uint64_t extras = 0;
  std::uint64_t extras_tail = 0;
  std::uint64_t extras_long_runs = 0;
  std::uint64_t extras_no_room = 0;
  std::uint64_t excess_noted = 0;
  std::uint64_t excess_unnoted = 0;
  std::uint64_t asked = 0;
  std::uint64_t stored = 0;
  std::uint64_t tombstoned_at_save = 0;
  std::uint64_t newer_here = 0;
  std::uint64_t rejected = 0;
  std::uint64_t transient = 0;
  std::uint64_t not_served = 0;
  std::uint64_t not_arrived = 0;
  std::uint32_t sessions = 0;
  std::uint32_t rounds = 0;
  std::uint32_t batches = 0;
  bool operator==(const ComparisonStats&) const = default;
};

/// Why an item will not be stored here, as noted for later comparisons.
enum class KnownAbsentReason : std::uint8_t { NotServed = 0, Rejected = 1, NewerHere = 2 };

struct KnownAbsentNote {
  ReconItem item;
  KnownAbsentReason reason = KnownAbsentReason::NotServed;
  bool operator==(const KnownAbsentNote&) const = default;
};

/// What a plan or a batch taught, for the comparison's bookkeeping.
struct FetchPlan {
  std::optional<std::pair<std::int64_t, std::int64_t>> requested_range;  // (newest, oldest) now asked
  std::optional<std::int64_t> pending_floor;
  std::vector<KnownAbsentNote> known_absent;
  std::vector<ReconItem> excess_additions;
  std::vector<ReconItem> excess_removals;
  std::uint64_t removed_tombstoned = 0;
  std::uint64_t removed_superseded = 0;
  std::uint64_t already_held = 0;
  std::uint64_t removed_transient = 0;
  std::uint64_t invalid = 0;
  std::uint64_t to_ask = 0;
  bool converged = false;
};

struct RoundReport {
  std::uint32_t session = 0;
  std::uint32_t rounds = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t missing = 0;
  std::uint64_t sibling_total = 0;
  bool converged = false;
  std::uint64_t extras = 0;
  std::uint64_t noted = 0;
  std::uint64_t tail = 0;
  std::uint64_t long_runs = 0;
  std::uint64_t no_room = 0;
  std::uint64_t left_out = 0;
};

/// The outcome of one asked item in a batch answer.
enum class BatchStatus : std::uint8_t {
  Stored = 0,
  Tombstoned = 1,
  NewerHere = 2,
  Rejected = 3,
  Transient = 4,
  NotServed = 5,
  NotArrived = 6,
};

struct BatchEntry {
  ReconItem item;
  BatchStatus status = BatchStatus::Stored;
};

/// The sibling's answer to a round: its message and how many items of the group it holds.
struct RoundAnswer {
  Bytes message;
  std::uint64_t sibling_total = 0;
};

struct ComparisonSettings {
  std::size_t batch_size = 500;
  ReconLimits limits{};
  std::size_t long_run = 32;
  std::size_t excess_cap = 20'000;
  std::uint32_t session_cap = 4;
  std::uint8_t scope_class = 1;
};

struct ComparisonAction {
  enum class Kind { StartSession, SendRound, PlanNeeds, FetchBatch, Finished };
  Kind kind = Kind::StartSession;
  Bytes message{};               // SendRound
  ReconKey key{};                // SendRound
  std::uint8_t scope_class = 0;  // SendRound
  std::vector<ReconItem> items{};  // PlanNeeds: the need list; FetchBatch: the batch
  bool stopped = false;          // Finished
  ComparisonStop code = ComparisonStop::Failure;
  std::uint64_t sibling_total = 0;
};

class ComparisonSession {
 public:
  explicit ComparisonSession(ComparisonSettings settings = {});

  ComparisonAction next_action();
  void stop_session(ComparisonStop code);

  /// Hashes `own_items` (ascending, no duplicates) and produces the first round. Excess notes
  /// of items still held here are left out of the session; the others are stale.
  void begin_session(std::vector<ReconItem> own_items, std::vector<ReconItem> excess_notes, const ReconKey& key);

  /// No answer (with why) or the sibling's round answer.
  void take_round_answer(std::variant<ComparisonStop, RoundAnswer> answer);

  /// `tombstoned`: missing ids known deleted here; `local_times`: missing ids stored here, with their time.
  FetchPlan plan_fetch(const std::set<Bytes>& tombstoned, const std::map<Bytes, std::int64_t>& local_times);

  /// A failed batch (with why) or one entry per item the answer accounted.
  FetchPlan take_batch_reply(std::variant<ComparisonStop, std::vector<BatchEntry>> reply);

  const ComparisonStats& stats() const { return stats_; }
  std::uint64_t sibling_total() const { return sibling_total_; }
  /// The report of the last settling, until the caller logs it.
  std::optional<RoundReport> take_round_report();

 private:
  struct Round {
    ReconSession engine;
    std::optional<std::int64_t> oldest_asked;
  };
  enum class State { Start, RoundMessage, NeedList, Fetching, Finished };

  void finish(bool stopped, ComparisonStop code);
  void count_round();
  void end_session(bool transient_left);
  void settle(bool converged);
  std::optional<std::int64_t> compute_pending_floor();
  bool left_out_holds(const ReconItem& item) const;

  ComparisonSettings settings_;
  std::optional<Round> round_;
  std::vector<ReconItem> own_items_;
  std::vector<ReconItem> left_out_;
  std::vector<ReconItem> stale_notes_;
  std::vector<ReconItem> pending_additions_;
  std::vector<ReconItem> pending_removals_;
  ReconKey key_{};
  std::uint64_t superseded_in_session_ = 0;
  bool ran_ = false;
  bool converged_ = false;
  bool counted_ = false;
  bool progress_ = false;
  State state_ = State::Start;
  Bytes round_message_;
  std::vector<ReconItem> need_list_;
  std::vector<ReconItem> fetch_queue_;  // front first
  std::vector<ReconItem> current_batch_;
  std::set<ReconItem> transient_;
  std::optional<std::int64_t> pending_floor_;
  std::uint64_t sibling_total_ = 0;
  std::optional<RoundReport> round_report_;
  ComparisonStats stats_;
  bool stopped_ = false;
  ComparisonStop stop_code_ = ComparisonStop::Failure;
};

/// "[HIST] {group} quitados antes de pedir: …" after a plan of a non-empty need list.
std::string comparison_plan_line(std::string_view short_group, const FetchPlan& plan);
/// "[HIST] {group} comparación {n}: …" once per settling.
std::string comparison_round_line(std::string_view short_group, const RoundReport& report);

}  // namespace corvetail::core
