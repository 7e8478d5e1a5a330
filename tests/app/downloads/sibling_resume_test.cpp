// The backfill resumption when another device of the account comes back: each reason against
// a fake host, and the watcher's 3 s delay on the hand-driven clock.
#include <gtest/gtest.h>

#include "app/downloads/sibling/sibling_resume.hpp"
#include "tests/app/task_driver.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// Its fields are the answers the decision asks for, set freely by each test; stops and starts land
// in one list, so their order can be checked too.
class FakeHost final : public SiblingResumeHost {
 public:
  std::optional<std::string> group = "grupo-abierto";
  std::uint64_t mark = 1;
  bool eligible = true, running = false, asks = false;
  std::vector<std::string> actions;
  std::shared_ptr<p2p::ManualTimerSource> timers;
  bool returned = false;

  std::optional<std::string> open_group() override { return group; }
  std::uint64_t sibling_mark() override { return mark; }
  bool can_resume() override { return eligible; }
  bool backfill_running(const std::string&) override { return running; }
  bool backfill_asks_sibling(const std::string&) override { return asks; }
  void stop_backfill(const std::string& g) override { actions.push_back("stop " + g); }
  std::string start_backfill(const std::string& g) override {
    actions.push_back("start " + g);
    return "plan";
  }
  p2p::BoxFuture<void> wait_for_sibling_return() override {
    // Takes the flag back as it completes, so one return wakes the watcher once; left set, the
    // next wait would end at once. No waker is kept: a test that sets the flag has to poll the
    // driver itself.
    return p2p::make_future<void>([this](p2p::Context&) -> p2p::Poll<void> {
      if (!returned) return p2p::pending;
      returned = false;
      return p2p::ready;
    });
  }
};

// Gives no reason for a decision to start or restart, so comparing with a reason also fails when
// the backfill was resumed.
std::optional<SiblingSkip> skipped(const SiblingResumeDecision& decision) {
  if (auto* skip = std::get_if<sibling_decision::Skip>(&decision)) return skip->reason;
  return std::nullopt;
}

// A new opening takes the mark of its moment and allows one more resumption.
void open(SiblingResumeState& state, std::string group, std::uint64_t mark) {
  state.open_group = std::move(group);
  state.mark_at_open = mark;
  state.resumed = false;
}

TEST(SiblingResume, EachReasonToDoNothing) {
  struct Case {
    const char* what;
    std::function<void(FakeHost&, SiblingResumeState&)> setup;
    SiblingSkip reason;
  };
  const std::vector<Case> cases = {
      {"no group open", [](auto& h, auto&) { h.group.reset(); }, SiblingSkip::NotOpenGroup},
      {"another group open", [](auto&, auto& s) { s.open_group = "otro"; }, SiblingSkip::NotOpenGroup},
      {"already there at opening", [](auto& h, auto& s) { s.mark_at_open = h.mark + 1; }, SiblingSkip::AlreadyThere},
      {"already resumed", [](auto&, auto& s) { s.resumed = true; }, SiblingSkip::AlreadyResumed},
      {"metered", [](auto& h, auto&) { h.eligible = false; }, SiblingSkip::Unavailable},
      {"already asks a sibling", [](auto& h, auto&) { h.running = h.asks = true; }, SiblingSkip::AsksSibling},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.mark = 5;
    SiblingResumeState state;
    // The base from which each case departs: the same group, a mark of 5 against 4 at opening, an
    // eligible host and nothing running. Unchanged it would start the backfill, so the skip comes
    // from what the case's setup changes.
    open(state, "grupo-abierto", 4);
    c.setup(host, state);
    const bool resumed_before = state.resumed;
    EXPECT_EQ(skipped(resume_backfill_for_sibling(host, state)), c.reason) << c.what;
    EXPECT_TRUE(host.actions.empty()) << c.what;
    EXPECT_EQ(state.resumed, resumed_before) << c.what << ": a skip never marks the opening";
  }
  EXPECT_EQ(sibling_skip_text(SiblingSkip::Unavailable), "ya no está o la red es medida");
}

TEST(SiblingResume, StartsOrRestartsOncePerOpening) {
  FakeHost host;
  host.mark = 2;
  SiblingResumeState state;
  open(state, "grupo-abierto", 1);
  EXPECT_TRUE(std::holds_alternative<sibling_decision::Start>(resume_backfill_for_sibling(host, state)));
  // The mark moves on again, but this opening has had its resumption; only opening the group anew,
  // below, allows another.
  host.mark = 3;
  EXPECT_EQ(skipped(resume_backfill_for_sibling(host, state)), SiblingSkip::AlreadyResumed);
  open(state, "grupo-abierto", 3);
  host.mark = 4;
  // Running without asking a sibling is what calls for a restart; had asks been set as well, the
  // decision would be to skip.
  host.running = true;
  EXPECT_TRUE(std::holds_alternative<sibling_decision::Restart>(resume_backfill_for_sibling(host, state)));
  // The stop has to come before the second start, and the skipped call in between leaves no trace.
  EXPECT_EQ(host.actions, (std::vector<std::string>{"start grupo-abierto", "stop grupo-abierto", "start grupo-abierto"}));
}

TEST(SiblingResume, TheWatcherDecidesThreeSecondsAfterAReturn) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto host = std::make_shared<FakeHost>();
  host->mark = 2;
  auto state = std::make_shared<SiblingResumeState>();
  open(*state, "grupo-abierto", 1);
  testing::TaskDriver driver(timers, p2p::boxed(sibling_return_watcher(host, state, timers)));
  host->returned = true;
  // This poll takes the return in and begins the 3 s wait; the clock moves only through the
  // driver.
  driver.poll();
  host->eligible = false;  // gone again within the 3 s: the decision sees the state of its moment
  driver.advance(2900ms);
  EXPECT_TRUE(host->actions.empty());
  // Eligible again 100 ms before the wait ends. The host is asked at that end: a decision taken
  // during the wait would have been a skip, and one taken at the return would have acted too
  // early.
  host->eligible = true;
  driver.advance(100ms);
  EXPECT_EQ(host->actions, std::vector<std::string>{"start grupo-abierto"});
}

}  // namespace
}  // namespace corvetail::app::downloads
