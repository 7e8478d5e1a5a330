/*
 * Drives ComparisonSession, a state machine that does no input or output itself: next_action says
 * what is needed, the caller does it and hands the result back through the matching call. A
 * session begins with the own items, exchanges rounds until the differences are known, plans what
 * to ask for and fetches it in batches; a further session may follow to confirm. The compare
 * function plays the caller against an in-memory sibling and applies the returned plans to the
 * device, so notes from one session shape the next.
 */
#include "core/history/comparison_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace corvetail::core {
namespace {

using Kind = ComparisonAction::Kind;
using Items = std::set<ReconItem>;

ReconItem item(std::uint64_t stamp, const std::string& id) { return {stamp, to_bytes(id)}; }

// Stamps rise by one from first_stamp, so numbered(40, 100, "s") covers 100 to 139; tests place
// their odd items inside or beyond that span on purpose.
Items numbered(std::size_t count, std::uint64_t first_stamp, const std::string& prefix) {
  Items items;
  for (std::size_t i = 0; i < count; ++i) items.insert(item(first_stamp + i, prefix + std::to_string(i)));
  return items;
}

// One device as the comparison sees it: its items, its excess notes for the sibling and what it
// knows it will not store. The sibling answers rounds with the stateless responder and serves
// batches from its items.
struct Device {
  // Sets keep the items unique and in order, so the lists copied from them for the session and the
  // responder are sorted.
  Items items{};
  Items excess_notes{};
  Items known_absent{};
  // When false, notes are still collected but stay out of the own set, so each new session finds
  // the same items missing again.
  bool learns_known_absent = true;

  // Matches by id alone, so a copy held under another stamp is found too; that is how plan_fetch
  // learns that the local version is newer.
  std::map<Bytes, std::int64_t> local_times(const std::vector<ReconItem>& ids) const {
    std::map<Bytes, std::int64_t> times;
    for (const auto& wanted : ids) {
      for (const auto& held : items) {
        if (held.id == wanted.id) times[held.id] = static_cast<std::int64_t>(held.stamp);
      }
    }
    return times;
  }
};

struct Sibling {
  Items items{};
  // Status the sibling's batch answer gives an item it holds; Stored unless set.
  std::map<ReconItem, BatchStatus> outcome{};
  // When set, it replaces the answer to each round, and the responder is never run.
  std::optional<ComparisonStop> round_failure{};
  // Overrides the total sent with each round answer without touching the items, so a sibling can
  // claim 0 while still holding some.
  std::optional<std::uint64_t> reported_total{};
};

// Plans from plan_fetch and from batch replies share one list in the order they came, so plans[0]
// is the plan made before the first batch.
struct Outcome {
  ComparisonAction finished;
  ComparisonStats stats;
  std::vector<FetchPlan> plans;
  std::vector<RoundReport> reports;
};

// Runs one comparison to its end and leaves its effects in own: fetched items, excess notes and
// known-absent notes. A test that needs the starting state must copy it first.
Outcome compare(Device& own, Sibling& sibling, ComparisonSettings settings = {}) {
  ComparisonSession session(settings);
  Outcome out;
  std::uint8_t key_counter = 0;
  // The bound turns a session that never reaches Finished into a test error instead of a hang.
  for (int step = 0; step < 10'000; ++step) {
    auto action = session.next_action();
    switch (action.kind) {
      case Kind::StartSession: {
        Items own_set = own.items;
        // Refused items count as held, otherwise the next session would report them missing and
        // ask for them again.
        if (own.learns_known_absent) own_set.insert(own.known_absent.begin(), own.known_absent.end());
        ReconKey key{};
        // Each session gets a key of its own, the first byte being 1, then 2 and so on.
        key[0] = ++key_counter;
        session.begin_session({own_set.begin(), own_set.end()}, {own.excess_notes.begin(), own.excess_notes.end()},
                              key);
        break;
      }
      case Kind::SendRound: {
        if (sibling.round_failure) {
          session.take_round_answer(*sibling.round_failure);
          break;
        }
        // The responder keeps nothing between rounds, so it needs the full list and the action's
        // key each time.
        std::vector<ReconItem> theirs(sibling.items.begin(), sibling.items.end());
        auto reply = respond(theirs, action.key, true, action.message, settings.limits);
        if (!reply) throw std::runtime_error(reply.error().display());
        session.take_round_answer(RoundAnswer{*reply, sibling.reported_total.value_or(theirs.size())});
        break;
      }
      case Kind::PlanNeeds: {
        // Left empty: deletions are not simulated here, so no item is dropped for a tombstone in
        // these runs.
        std::set<Bytes> tombstoned;
        out.plans.push_back(session.plan_fetch(tombstoned, own.local_times(action.items)));
        break;
      }
      case Kind::FetchBatch: {
        std::vector<BatchEntry> reply;
        for (const auto& asked : action.items) {
          // The whole item is compared, stamp and id; a known id under another stamp is still
          // answered NotServed.
          if (!sibling.items.contains(asked)) {
            reply.push_back({asked, BatchStatus::NotServed});
            continue;
          }
          auto status = sibling.outcome.contains(asked) ? sibling.outcome[asked] : BatchStatus::Stored;
          // Only a stored item joins the own set; with the other statuses the next session would
          // see it missing again unless a note covers it.
          if (status == BatchStatus::Stored) own.items.insert(asked);
          reply.push_back({asked, status});
        }
        out.plans.push_back(session.take_batch_reply(std::move(reply)));
        break;
      }
      case Kind::Finished:
        out.finished = action;
        out.stats = session.stats();
        return out;
    }
    // The breaks above leave only the switch, so a report is collected after whichever step
    // produced it.
    if (auto report = session.take_round_report()) out.reports.push_back(*report);
    // The whole list is replayed on each step. Inserting and erasing in sets can be repeated, and
    // as plans run in order, the last one to touch an item decides. Finished returns before this
    // point, so earlier steps have already applied their notes.
    for (const auto& plan : out.plans) {
      for (const auto& added : plan.excess_additions) own.excess_notes.insert(added);
      for (const auto& removed : plan.excess_removals) own.excess_notes.erase(removed);
      for (const auto& note : plan.known_absent) own.known_absent.insert(note.item);
    }
  }
  throw std::runtime_error("the comparison never finished");
}

// Two devices of one account, each holding a part of the group the other lacks (1 % each way,
// spread through the history): a comparison in each direction leaves both with the same ids.
TEST(ComparisonSession, TwoOwnDevicesEndWithTheSameItems) {
  Items shared = numbered(3000, 1'000'000, "shared-");
  Device a{shared};
  Sibling b{shared};
  // Offsets reach 29 * 97 = 2813 and 29 * 89 + 5 = 2586, both below the last shared offset 2999,
  // so no extra falls in the tail and all 30 can be noted. Many share a stamp with a shared item
  // and differ only by id.
  for (std::uint64_t i = 0; i < 30; ++i) {
    a.items.insert(item(1'000'000 + i * 97, "only-a-" + std::to_string(i)));
    b.items.insert(item(1'000'000 + i * 89 + 5, "only-b-" + std::to_string(i)));
  }
  // Computed before the first comparison, because that one adds B's items to a.
  const Items everything = [&] {
    Items all = a.items;
    all.insert(b.items.begin(), b.items.end());
    return all;
  }();

  auto a_from_b = compare(a, b);
  EXPECT_FALSE(a_from_b.finished.stopped) << comparison_stop_text(a_from_b.finished.code);
  EXPECT_EQ(a_from_b.finished.sibling_total, 3030u);
  EXPECT_EQ(a_from_b.stats.missing, 30u);
  EXPECT_EQ(a_from_b.stats.stored, 30u);
  EXPECT_EQ(a_from_b.stats.asked, 30u);
  EXPECT_EQ(a_from_b.stats.extras, 30u);
  EXPECT_EQ(a_from_b.stats.excess_noted, 30u) << "A's own extras sit between shared items";
  EXPECT_EQ(a_from_b.stats.sessions, 2u) << "a session that stored something is followed by one that confirms";
  ASSERT_EQ(a_from_b.reports.size(), 2u);
  EXPECT_EQ(a_from_b.reports[1].left_out, 30u) << "the noted extras stay out of the second session";
  EXPECT_EQ(a_from_b.reports[1].missing, 0u);

  Device b_side{b.items};
  // Copied after the first comparison, so this sibling already holds everything and B lacks just
  // A's 30 own items.
  Sibling a_side{a.items};
  auto b_from_a = compare(b_side, a_side);
  EXPECT_FALSE(b_from_a.finished.stopped) << comparison_stop_text(b_from_a.finished.code);
  EXPECT_EQ(b_from_a.stats.stored, 30u);

  EXPECT_EQ(a.items, everything);
  EXPECT_EQ(b_side.items, everything);
}

// Every outcome of an asked item lands in its own counter; some leave a known-absent note and
// one is asked again before what was not yet asked.
TEST(ComparisonSession, BatchOutcomesAreAccounted) {
  struct Case {
    BatchStatus status;
    // A pointer to member lets each row name the counter it expects to move.
    std::uint64_t ComparisonStats::*counter;
    std::optional<KnownAbsentReason> note;
  };
  const std::vector<Case> cases = {
      {BatchStatus::Stored, &ComparisonStats::stored, std::nullopt},
      {BatchStatus::Tombstoned, &ComparisonStats::tombstoned_at_save, std::nullopt},
      {BatchStatus::NewerHere, &ComparisonStats::newer_here, KnownAbsentReason::NewerHere},
      {BatchStatus::Rejected, &ComparisonStats::rejected, KnownAbsentReason::Rejected},
      {BatchStatus::Transient, &ComparisonStats::transient, std::nullopt},
      {BatchStatus::NotServed, &ComparisonStats::not_served, KnownAbsentReason::NotServed},
      {BatchStatus::NotArrived, &ComparisonStats::not_arrived, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    Items shared = numbered(50, 100, "s");
    // Three missing items with batches of two give one full batch and leave the third waiting,
    // which shows the order of what comes next.
    ComparisonSession session({.batch_size = 2});
    session.begin_session({shared.begin(), shared.end()}, {}, ReconKey{1});
    Items theirs = shared;
    const ReconItem first = item(120, "x1"), second = item(121, "x2"), third = item(122, "x3");
    theirs.insert({first, second, third});
    std::vector<ReconItem> their_list(theirs.begin(), theirs.end());
    // next_action is called in the condition and again in the body: it must return the same
    // pending action until an answer is taken.
    while (session.next_action().kind == Kind::SendRound) {
      auto action = session.next_action();
      session.take_round_answer(RoundAnswer{*respond(their_list, action.key, true, action.message, {}), 53});
    }
    ASSERT_EQ(session.next_action().kind, Kind::PlanNeeds);
    auto plan = session.plan_fetch({}, {});
    ASSERT_EQ(plan.to_ask, 3u);
    auto batch = session.next_action();
    ASSERT_EQ(batch.items, (std::vector<ReconItem>{first, second}));
    auto after = session.take_batch_reply(std::vector<BatchEntry>{{first, c.status}, {second, BatchStatus::Stored}});
    auto stats = session.stats();
    // The second item is always Stored, so the stored counter reads 2 when the first one is Stored
    // as well.
    EXPECT_EQ(stats.*c.counter, c.status == BatchStatus::Stored ? 2u : 1u);
    if (c.note) {
      ASSERT_EQ(after.known_absent.size(), 1u);
      EXPECT_EQ(after.known_absent[0], (KnownAbsentNote{first, *c.note}));
    } else {
      EXPECT_TRUE(after.known_absent.empty());
    }
    auto next = session.next_action();
    ASSERT_EQ(next.kind, Kind::FetchBatch);
    // An item that did not arrive goes back ahead of the one not yet asked, giving first and
    // third; any other status settles it and leaves only the third.
    EXPECT_EQ(next.items, c.status == BatchStatus::NotArrived ? (std::vector<ReconItem>{first, third})
                                                              : std::vector<ReconItem>{third});
  }
}

// How a comparison gives up, and what code the caller sees.
TEST(ComparisonSession, StopReasons) {
  Items shared = numbered(40, 100, "s");
  // Stamp 130 lies within the shared 100 to 139 and the id is new, so it is the single item to ask
  // for; its outcome alone decides how the run ends.
  const ReconItem extra = item(130, "x");
  struct Case {
    std::string name;
    std::function<void(Device&, Sibling&)> arrange;
    ComparisonStop expected;
  };
  const std::vector<Case> cases = {
      {"the sibling holds nothing of the group", [](Device&, Sibling& s) { s.reported_total = 0; },
       ComparisonStop::NothingForMe},
      {"the round went unanswered", [](Device&, Sibling& s) { s.round_failure = ComparisonStop::NoAnswer; },
       ComparisonStop::NoAnswer},
      {"every asked item failed to arrive",
       [&](Device&, Sibling& s) { s.outcome[extra] = BatchStatus::NotArrived; }, ComparisonStop::BrokenAnswer},
      {"only transient outcomes are left", [&](Device&, Sibling& s) { s.outcome[extra] = BatchStatus::Transient; },
       ComparisonStop::TransientLeft},
      {"every session learns the same refusal again",
       [&](Device& d, Sibling& s) {
         d.learns_known_absent = false;
         s.outcome[extra] = BatchStatus::Rejected;
       },
       ComparisonStop::SessionsExhausted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each case, since compare changes the device and arrange changes both sides.
    Device own{shared};
    Sibling sibling{shared};
    sibling.items.insert(extra);
    c.arrange(own, sibling);
    auto out = compare(own, sibling);
    EXPECT_TRUE(out.finished.stopped);
    EXPECT_EQ(out.finished.code, c.expected) << comparison_stop_text(out.finished.code);
    EXPECT_LE(out.stats.sessions, 4u);
  }
}

// A refused item noted as known absent enters the own set, so the next session agrees.
TEST(ComparisonSession, KnownAbsentNotesSettleTheNextSession) {
  Items shared = numbered(40, 100, "s");
  const ReconItem extra = item(130, "x");
  Device own{shared};
  Sibling sibling{shared};
  sibling.items.insert(extra);
  // The sibling would refuse it every time, so the run can only settle because the note adds x to
  // the own set: 40 shared plus x on both sides in session two.
  sibling.outcome[extra] = BatchStatus::Rejected;
  auto out = compare(own, sibling);
  EXPECT_FALSE(out.finished.stopped) << comparison_stop_text(out.finished.code);
  EXPECT_EQ(out.stats.rejected, 1u);
  EXPECT_EQ(out.stats.sessions, 2u);
  EXPECT_EQ(own.known_absent, Items{extra});
}

// Missing items that are not worth asking for: a broken time, and a copy here that is not older.
TEST(ComparisonSession, PlanDropsInvalidAndSupersededItems) {
  Items shared = numbered(40, 100, "s");
  const ReconItem negative = item(std::uint64_t{1} << 63, "neg");
  const ReconItem older_there = item(105, "edited");
  Device own{shared};
  // Same id as the sibling's item but stamp 200 against 105: the comparison sees two different
  // items and reports one missing, and only the local time lookup shows it is superseded.
  own.items.insert(item(200, "edited"));
  Sibling sibling{shared};
  sibling.items.insert({negative, older_there});
  auto out = compare(own, sibling);
  EXPECT_EQ(out.stats.invalid, 1u);
  EXPECT_EQ(out.stats.removed_superseded, 1u);
  EXPECT_EQ(out.stats.asked, 0u);
  ASSERT_FALSE(out.plans.empty());
  // Only the superseded item is noted; the one whose stamp turns negative as a signed time is
  // counted as invalid and leaves no note.
  EXPECT_EQ(out.plans[0].known_absent, (std::vector<KnownAbsentNote>{{older_there, KnownAbsentReason::NewerHere}}));
  EXPECT_EQ(comparison_plan_line("grp", out.plans[0]),
            "[HIST] grp quitados antes de pedir: 0 con lápida, 1 superados, 0 recuperados, 0 pasajeros, 1 no válidos; "
            "se piden 0");
}

// Extras between shared items are noted for the sibling unless they form a run longer than 32;
// extras newer than anything both hold are the tail and never noted.
TEST(ComparisonSession, ExtrasAreNotedOutsideLongRunsAndTheTail) {
  struct Case {
    std::size_t run;
    std::size_t tail;
    std::uint64_t noted, long_runs, tail_count;
  };
  // A run of 32 is noted whole, one of 33 not at all, and long_runs counts its items, not runs. In
  // the last row 5 are noted and 4 go to the tail.
  for (const auto& c : std::vector<Case>{{32, 0, 32, 0, 0}, {33, 0, 0, 33, 0}, {5, 4, 5, 0, 4}}) {
    SCOPED_TRACE(c.run);
    Items shared = numbered(20, 100, "s");
    // This newer shared item puts the run at 1000 between items both hold; without it the run
    // would itself be the tail. The tail items start at 9000, past it.
    shared.insert(item(5000, "last-shared"));
    Device own{shared};
    for (std::size_t i = 0; i < c.run; ++i) own.items.insert(item(1000 + i, "run" + std::to_string(i)));
    for (std::size_t i = 0; i < c.tail; ++i) own.items.insert(item(9000 + i, "tail" + std::to_string(i)));
    Sibling sibling{shared};
    auto out = compare(own, sibling);
    EXPECT_FALSE(out.finished.stopped) << comparison_stop_text(out.finished.code);
    ASSERT_FALSE(out.reports.empty());
    EXPECT_EQ(out.reports[0].noted, c.noted);
    EXPECT_EQ(out.stats.extras_long_runs, c.long_runs);
    EXPECT_EQ(out.stats.extras_tail, c.tail_count);
    EXPECT_EQ(own.excess_notes.size(), c.noted);
  }
}

// The excess notes are capped: the newest give way, counted as no room.
TEST(ComparisonSession, ExcessNotesStayUnderTheirCap) {
  Items shared = numbered(10, 100, "s");
  shared.insert(item(5000, "last-shared"));
  Device own{shared};
  for (std::size_t i = 0; i < 6; ++i) own.items.insert(item(1000 + i, "x" + std::to_string(i)));
  Sibling sibling{shared};
  // Six extras against a cap of 4: x0 to x3 are noted, x4 and x5 are the 2 without room.
  auto out = compare(own, sibling, {.excess_cap = 4});
  EXPECT_EQ(out.stats.extras_no_room, 2u);
  EXPECT_EQ(own.excess_notes, (Items{item(1000, "x0"), item(1001, "x1"), item(1002, "x2"), item(1003, "x3")}));
}

TEST(ComparisonSession, RoundLineShowsTheRoundCap) {
  // The counts need not add up (5 extras against 1 + 2 + 0 + 0), as the line prints them as given.
  // With converged false it says the round cap was reached. Designated initializers must follow
  // the order in which the fields are declared.
  RoundReport report{.session = 2, .rounds = 12, .bytes_sent = 10, .bytes_received = 20, .missing = 3,
                     .sibling_total = 40, .converged = false, .extras = 5, .noted = 1, .tail = 2, .long_runs = 0,
                     .no_room = 0, .left_out = 7};
  EXPECT_EQ(comparison_round_line("grp", report),
            "[HIST] grp comparación 2: 12 rondas, 10+20 B; faltan 3 de 40, en el tope de rondas; sobran 5 (se anotan "
            "1, 2 de la cola, 0 en rachas largas, 0 sin sitio), 7 dejados fuera");
}

}  // namespace
}  // namespace corvetail::core
