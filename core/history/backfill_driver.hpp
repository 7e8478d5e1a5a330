#pragma once
// BackfillDriver: one run that fills in a group's history from its peers, page by page, oldest
// first. It does no I/O of its own: the caller polls it with the clock and the sources connected
// now, sends the page requests it returns, feeds back every answer or failure, and wakes it
// again at `next_deadline`. That keeps every window, turn and expiry testable by hand.
//
//   auto requests = driver.poll(now, sources, registry.is_current_run(group, token));
//   for (auto& r : requests) send(r);          // later: driver.on_page(r.id, answer, now)
//   if (auto done = driver.outcome()) finish(*done);
//
// First contact asks every source at once for the page after the cursor; once a useful answer
// came, the others get `first_contact_grace` more. The principal is the answer with the greatest
// total (ties go to the source listed first), and its page is the first page of the paging
// loop, which then asks the principal alone, `page_pause` apart. A failed request, a page whose
// every row was refused, or one that does not move the cursor counts as a failure: the source
// is left out for the rest of the run and a new first contact is made among the others after
// `failure_pause`. `max_unanswered_tries` failures in a row end the run.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/history/history_request_error.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

enum class BackfillOutcome : std::uint8_t { Done = 0, Stopped = 1, Failed = 2 };

struct BackfillTimings {
  p2p::Duration page_pause = std::chrono::milliseconds(500);
  p2p::Duration idle_recheck = std::chrono::seconds(3);
  p2p::Duration failure_pause = std::chrono::seconds(1);
  p2p::Duration first_contact_grace = std::chrono::seconds(2);
  /// The asker's own deadline for one page; past it the request counts as failed.
  p2p::Duration request_deadline = std::chrono::seconds(75);
  std::uint32_t max_unanswered_tries = 3;
};

/// What one answered request yields once the page is stored.
struct HistoryPageAnswer {
  std::vector<std::int64_t> timestamps;  // of the page's rows
  std::int64_t total = 0;                // the responder's count for the group
  std::uint64_t local_count = 0;         // the group's rows here after the save
  std::uint32_t unsaved_rows = 0;        // rows the checks refused
  bool more = false;
};

struct PageRequest {
  std::uint64_t id = 0;
  p2p::PeerId peer;
  std::int64_t after = 0;
};

struct BackfillProgress {
  std::optional<p2p::PeerId> principal;
  std::int64_t cursor = -1;  // the next page is asked after this time
  std::uint32_t pages = 0;
  std::uint64_t rows = 0;
  std::uint32_t failures = 0;  // in a row
  std::uint64_t local_count = 0;
};

class BackfillDriver {
 public:
  BackfillDriver(std::string group_id, std::int64_t first_after, BackfillTimings timings);

  /// `sources`: the peers that may be asked, in order of preference. `holds_token`: whether the
  /// run still owns its group; when it does not the run ends Stopped and asks nothing more.
  std::vector<PageRequest> poll(p2p::Instant now, const std::vector<p2p::PeerId>& sources, bool holds_token);
  void on_page(std::uint64_t id, const HistoryPageAnswer& answer, p2p::Instant now);
  void on_failure(std::uint64_t id, HistoryRequestError error, p2p::Instant now);

  /// When the driver next has something to do without an answer arriving.
  std::optional<p2p::Instant> next_deadline() const;
  std::optional<BackfillOutcome> outcome() const { return outcome_; }
  const BackfillProgress& progress() const { return progress_; }
  const std::string& group_id() const { return group_id_; }

 private:
  enum class Phase { Pause, Contact, Paging, Finished };
  struct Slot {
    PageRequest request;
    std::optional<HistoryPageAnswer> page;
    bool failed = false;
  };

  std::vector<PageRequest> start_contact(p2p::Instant now, const std::vector<p2p::PeerId>& sources);
  void close_contact(p2p::Instant now);
  bool contact_over(p2p::Instant now) const;
  void take_page(const p2p::PeerId& responder, const HistoryPageAnswer& answer, p2p::Instant now);
  void source_failed(const p2p::PeerId& peer, p2p::Instant now);
  void count_failure(p2p::Instant now);
  void finish(BackfillOutcome outcome);
  PageRequest next_request(const p2p::PeerId& peer, p2p::Instant now);

  std::string group_id_;
  BackfillTimings timings_;
  Phase phase_ = Phase::Pause;
  p2p::Instant pause_until_{};
  std::vector<Slot> slots_;
  std::optional<p2p::Instant> contact_grace_;
  p2p::Instant contact_deadline_{};
  std::optional<PageRequest> in_flight_;
  p2p::Instant in_flight_deadline_{};
  std::set<p2p::PeerId> left_out_;
  std::uint64_t next_id_ = 1;
  BackfillProgress progress_;
  std::optional<BackfillOutcome> outcome_;
};

}  // namespace corvetail::core
