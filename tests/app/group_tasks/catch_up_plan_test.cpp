// The catch-up plan on entering a group: one table of group states and known devices against
// the plan chosen, over a real store; then what starting a plan does on the network side.
#include "app/group_tasks/catch_up_plan.hpp"

#include <gtest/gtest.h>

#include "core/history/cut_note.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/overloaded.hpp"
#include "tests/app/commands/groups/group_command_fixture.hpp"

namespace corvetail::app {
namespace {

using testing::GroupNode;

// Serves as the current time handed to the planner. The ordinary rows at 100 and 200 lie far
// before it, and the future row lies 1000 s after it.
constexpr std::int64_t kPlanNow = 1'700'000'000;
// Random on each run, so no expectation may depend on its bytes. It names the device in exact cut
// notes and is the device registered in the wake and sibling tests.
const p2p::PeerId kSibling = p2p::PeerId::random();

// The rows differ in group, id and timestamp alone, so a change of plan between cases cannot come
// from sender or text.
core::ChatMessage catch_up_message(const std::string& group, const std::string& id, std::int64_t at) {
  core::ChatMessage m;
  m.group_id = group;
  m.id = id;
  m.sender_peer_id = Bytes(38, 7);
  m.sender_name = "Eva";
  m.timestamp = at;
  m.text = "hola";
  return m;
}

/// Two messages at 100 and 200, and one timed in the future that "the newest" never counts.
void fill_group(core::SqliteStore& store, const std::string& group) {
  // A failed ASSERT leaves this helper but not the calling test, which goes on with a half-filled
  // group. The macro also requires the helper to return void.
  ASSERT_TRUE(core::insert_message(store, catch_up_message(group, "a", 100)));
  ASSERT_TRUE(core::insert_message(store, catch_up_message(group, "b", 200)));
  // If this row counted as the newest, the cases expecting Delta{200} would get 1700001000
  // instead.
  ASSERT_TRUE(core::insert_message(store, catch_up_message(group, "future", kPlanNow + 1000)));
}

// The floor comes back as the value in Retake or in the Cut base. The total decides whether the
// note is still open: 9 is more than the group holds, so the note stays, while 2 is already
// reached and closes it. Without a total there is nothing to reach, and the note stays.
core::CutNote cut_note(std::int64_t floor, std::optional<std::int64_t> total, bool exact = false) {
  core::CutNote note;
  note.floor = floor;
  note.sibling_total = total;
  note.measured_at = 300;
  // Just the exact form names a sibling. It is kept even with a reached total of 1 when a recon
  // device is known, because that device still has to compare.
  if (exact) {
    note.sibling = kSibling;
    note.exact = true;
  }
  return note;
}

// Designated initialisers must follow the order of declaration, so moving a field here breaks the
// rows of the table. The defaults let a row name just what it sets, and an empty expected plan
// means that nothing is to be done.
struct PlanCase {
  std::string name;
  bool messages = false;
  bool private_chat = false;
  std::optional<std::string> fill_mark = std::nullopt;  // "hist:fill:" value
  // Held in the registry of the running program, not in the store. It wins over the stored mark:
  // with 120 here and "+150" stored, the plan resumes at 120.
  std::optional<std::int64_t> running_floor = std::nullopt;
  std::optional<core::CutNote> cut = std::nullopt;
  bool preview_mark = false;
  // Both flags go straight into the planner as arguments, so the table needs no registered
  // devices.
  bool sibling = false;
  bool recon = false;
  std::optional<LetheSyncPlan> expected = std::nullopt;
  bool cut_kept = true;  // when a cut was stored: whether it is still there afterwards
};

// Comparing texts covers the variant together with its payload, gives "no plan" a value of its
// own, and makes a failed case readable.
std::string shown(const std::optional<LetheSyncPlan>& plan) { return plan ? debug_text(*plan) : "no plan"; }

TEST(CatchUpPlan, TheGroupsStateAndTheKnownDevicesChooseThePlan) {
  using namespace sync_plan;
  // The rows show which state wins. A fill mark resumes the fill, and a known device without recon
  // leads to Retake when a cut is open and to Delta from the newest row otherwise. A recon device
  // turns each of these into Exact after 200, with the unfinished work kept as its base:
  // Fill{150}, Cut{180} or Delta. An empty group starts with Fresh even when a recon device is
  // known.
  const std::vector<PlanCase> cases = {
      {.name = "empty group", .expected = Fresh{}},
      {.name = "fill mark", .messages = true, .fill_mark = "+150", .expected = Resume{150}},
      {.name = "vouched fill mark", .messages = true, .fill_mark = "150", .expected = Resume{150}},
      {.name = "unreadable fill mark", .messages = true, .fill_mark = "x", .expected = std::nullopt},
      {.name = "running floor first", .messages = true, .fill_mark = "+150", .running_floor = 120,
       .expected = Resume{120}},
      {.name = "nothing to resume, no device", .messages = true, .expected = std::nullopt},
      {.name = "device, no cut", .messages = true, .sibling = true, .expected = Delta{200}},
      {.name = "device, cut", .messages = true, .cut = cut_note(180, 9), .sibling = true, .expected = Retake{180}},
      {.name = "recon device", .messages = true, .sibling = true, .recon = true,
       .expected = Exact{sync_base::Delta{}, 200}},
      {.name = "recon device, cut", .messages = true, .cut = cut_note(180, 9), .sibling = true, .recon = true,
       .expected = Exact{sync_base::Cut{180}, 200}},
      {.name = "recon device, fill", .messages = true, .fill_mark = "+150", .sibling = true, .recon = true,
       .expected = Exact{sync_base::Fill{150}, 200}},
      {.name = "recon device, empty group", .sibling = true, .recon = true, .expected = Fresh{}},
      {.name = "floor-only cut stays", .messages = true, .cut = cut_note(180, std::nullopt), .sibling = true,
       .expected = Retake{180}},
      {.name = "reached cut closes", .messages = true, .cut = cut_note(180, 2), .sibling = true,
       .expected = Delta{200}, .cut_kept = false},
      {.name = "negative total closes", .messages = true, .cut = cut_note(180, -4), .sibling = true,
       .expected = Delta{200}, .cut_kept = false},
      {.name = "exact cut waits for its comparison", .messages = true, .cut = cut_note(180, 1, true), .sibling = true,
       .recon = true, .expected = Exact{sync_base::Cut{180}, 200}},
      {.name = "exact cut without recon closes", .messages = true, .cut = cut_note(180, 1, true), .sibling = true,
       .expected = Delta{200}, .cut_kept = false},
      {.name = "chat, preview mark", .private_chat = true, .preview_mark = true, .expected = Fresh{}},
      {.name = "chat, nothing", .private_chat = true, .expected = std::nullopt},
      {.name = "chat, fill mark, messages", .messages = true, .private_chat = true, .fill_mark = "+150",
       .expected = Resume{150}},
      {.name = "chat, fill mark, empty", .private_chat = true, .fill_mark = "+150", .expected = Fresh{}},
  };
  for (const PlanCase& c : cases) {
    // Node and registry are built anew for each case, so a mark, cut or running floor of one row
    // cannot reach the next.
    GroupNode node;
    core::BackfillRegistry registry;
    core::SqliteStore& store = node.store();
    if (c.messages) fill_group(store, "g");
    // The direct chat row under the same id is what makes "g" private. It changes the empty case:
    // a group without messages starts Fresh, while a chat without messages gets no plan unless a
    // preview or fill mark is stored.
    if (c.private_chat) {
      core::DirectChatRow chat;
      chat.chat_id = "g";
      chat.peer = Bytes(38, 9);
      ASSERT_TRUE(core::insert_direct_chat(store, chat));
    }
    if (c.fill_mark) {
      ASSERT_TRUE(core::set_config(store, "hist:fill:g", *c.fill_mark));
    }
    if (c.running_floor) registry.set_fill_floor("g", *c.running_floor);
    if (c.cut) {
      ASSERT_TRUE(core::write_cut_note(store, "g", *c.cut));
    }
    if (c.preview_mark) {
      ASSERT_TRUE(core::set_config(store, "hist:preview:g", "0"));
    }

    // Everything the case describes must be stored before this call, since the planner reads it
    // here and may also change it.
    const auto plan = plan_group_history(store, registry, "g", c.sibling, c.recon, kPlanNow);
    EXPECT_EQ(shown(plan), shown(c.expected)) << c.name;
    // Planning itself removes a cut note that is finished, so the note is read again after the
    // call. With a floor of 180 and a total of 2 the plan falls back to Delta{200} and the note is
    // gone.
    if (c.cut) {
      EXPECT_EQ(core::read_cut_note(store, "g").has_value(), c.cut_kept) << c.name;
    }
  }
}

TEST(CatchUpPlan, DebugTextsReadAsTheLogShowsThem) {
  // The initialiser gives the base before the timestamp, while the text prints "after" first.
  // Swapping the struct's fields would therefore not show in the text but would change what this
  // line builds.
  EXPECT_EQ(debug_text(LetheSyncMode{sync_mode::Fill{sync_plan::Exact{sync_base::Cut{1690000000}, 1700000000}}}),
            "Fill(Exact { after: 1700000000, base: Cut { cut: 1690000000 } })");
  EXPECT_EQ(debug_text(LetheSyncMode{sync_mode::FillRunning{}}), "FillRunning");
  EXPECT_EQ(debug_text(LetheSyncMode{sync_mode::Delta{1700000000}}), "Delta { after_ts: 1700000000 }");
  EXPECT_EQ(debug_text(LetheSyncPlan{sync_plan::Exact{sync_base::Fill{5}, 9}}), "Exact { after: 9, base: Fill { floor: 5 } }");
  EXPECT_EQ(debug_text(LetheSyncPlan{sync_plan::Exact{sync_base::Preview{}, 9}}), "Exact { after: 9, base: Preview }");
  struct Numbered {
    LetheSyncPlan plan;
    std::uint8_t number;
    core::RunKind kind;
  };
  // An Exact plan takes its number from its base, 0 to 3, and the other plans continue from 4 to
  // 8. The run kind does not follow the number: Retake is 8 and runs as Fill like Fresh and
  // Resume, while Delta is 7 and runs as Open like the Exact plans.
  const Numbered numbered[] = {
      {sync_plan::Exact{sync_base::Delta{}, 1}, 0, core::RunKind::Open},
      {sync_plan::Exact{sync_base::Cut{2}, 1}, 1, core::RunKind::Open},
      {sync_plan::Exact{sync_base::Fill{2}, 1}, 2, core::RunKind::Open},
      {sync_plan::Exact{sync_base::Preview{}, 1}, 3, core::RunKind::Open},
      {sync_plan::Fresh{}, 4, core::RunKind::Fill},
      {sync_plan::Resume{3}, 5, core::RunKind::Fill},
      {sync_plan::Preview{3}, 6, core::RunKind::Preview},
      {sync_plan::Delta{3}, 7, core::RunKind::Open},
      {sync_plan::Retake{3}, 8, core::RunKind::Fill},
  };
  for (const auto& n : numbered) {
    EXPECT_EQ(plan_variant_number(n.plan), n.number) << debug_text(n.plan);
    EXPECT_EQ(plan_run_kind(n.plan), n.kind) << debug_text(n.plan);
  }
}

TEST(CatchUpPlan, EachPlanRunsForItsReason) {
  namespace reason = core::backfill_reason;
  // The reason's variant and its payload, as one text to compare.
  const auto described = [](const core::BackfillReason& r) {
    // There is no catch-all branch, so a new kind of reason stops this test from compiling until
    // it is given a text.
    return std::visit(Overloaded{
                          [](const reason::FillFromScratch&) { return std::string("FillFromScratch"); },
                          [](const reason::FillResumed& x) { return "FillResumed " + std::to_string(x.floor); },
                          [](const reason::Preview& x) { return "Preview " + std::to_string(x.cursor); },
                          [](const reason::DeltaWithSibling& x) { return "DeltaWithSibling " + std::to_string(x.since); },
                          [](const reason::ResumeSiblingCut& x) { return "ResumeSiblingCut " + std::to_string(x.cut_at); },
                          [](const reason::EnterGroup& x) {
                            // The first number repeats the Exact base's 0 to 3, the second is the
                            // cut or floor, and the third is the plan's "after". Bases without a
                            // position, Delta and Preview, give 0 as the second.
                            return "EnterGroup " + std::to_string(x.follow_up) + " at " + std::to_string(x.at) +
                                   " since " + std::to_string(x.since);
                          },
                      },
                      r);
  };
  const std::pair<LetheSyncPlan, std::string> cases[] = {
      {sync_plan::Exact{sync_base::Delta{}, 9}, "EnterGroup 0 at 0 since 9"},
      {sync_plan::Exact{sync_base::Cut{2}, 9}, "EnterGroup 1 at 2 since 9"},
      {sync_plan::Exact{sync_base::Fill{5}, 9}, "EnterGroup 2 at 5 since 9"},
      {sync_plan::Exact{sync_base::Preview{}, 9}, "EnterGroup 3 at 0 since 9"},
      {sync_plan::Fresh{}, "FillFromScratch"},
      {sync_plan::Resume{3}, "FillResumed 3"},
      {sync_plan::Preview{4}, "Preview 4"},
      {sync_plan::Delta{6}, "DeltaWithSibling 6"},
      {sync_plan::Retake{7}, "ResumeSiblingCut 7"},
  };
  for (const auto& [plan, expected] : cases) EXPECT_EQ(described(backfill_reason_of(plan)), expected) << debug_text(plan);
}

// Woken from a pause of 150 s, the program took the text typed meanwhile and it went out at once.
// Entering the group in the two minutes after the wake, its members and a sibling's delta are
// asked from the last row held before the pause, not from that text; later, from the newest row.
TEST(CatchUpPlan, JustAfterAWakeTheGroupIsCaughtUpFromBeforeThePause) {
  // The pause lasts from 1700000000 to 1700000150.
  constexpr std::int64_t kPaused = kPlanNow, kWoke = kPlanNow + 150;
  GroupNode node;
  auto& state = node.env.state;
  // Known as a sibling but not as a recon device, which is why the plans below are Delta and not
  // Exact.
  state.device_peers->identified(kSibling, true, false, core::LinkKind::Direct);
  ASSERT_TRUE(core::insert_message(node.store(), catch_up_message("g", "antes", kPaused - 10)));
  // Stands for the text typed during the pause: it carries the wake time, which makes it the
  // newest row of the group.
  ASSERT_TRUE(core::insert_message(node.store(), catch_up_message("g", "al volver", kWoke)));
  // Without this note the first case would start from the newest row, 1700000150, and skip what
  // others wrote during the pause.
  state.wake_horizon->note_pause(kPaused, kWoke);
  // Five seconds after the wake the start is 1699999990, the row before the pause. At exactly
  // kAfterWake the window has already ended, so its upper bound is exclusive and the newest row
  // counts again.
  const struct {
    const char* what;
    std::int64_t now;
    std::int64_t after_ts;
  } cases[] = {
      {"entered 5 s after the wake", kWoke + 5, kPaused - 10},
      {"entered once the while is over", kWoke + core::WakeHorizon::kAfterWake, kWoke},
  };
  for (const auto& c : cases) {
    const auto decision = decide_catch_up(state, node.store(), "g", c.now);
    // The timestamp for the members and the one inside the sibling's plan must agree, or the two
    // would be asked for different stretches of history.
    EXPECT_EQ(decision.after_ts, c.after_ts) << c.what;
    EXPECT_EQ(shown(decision.plan), shown(LetheSyncPlan{sync_plan::Delta{c.after_ts}})) << c.what;
  }
}

TEST(CatchUpPlan, DevicesOfTheAccountCountAsSiblingsAndReconSiblings) {
  GroupNode node;
  auto& state = node.env.state;
  EXPECT_FALSE(has_sibling_device(state));
  EXPECT_FALSE(any_recon_sibling(state));
  state.device_peers->identified(kSibling, true, false, core::LinkKind::Direct);
  EXPECT_TRUE(has_sibling_device(state));
  EXPECT_FALSE(any_recon_sibling(state));
  // A second device is added instead of changing the first, so one recon device among several
  // siblings is enough for the answer to turn true.
  state.device_peers->identified(p2p::PeerId::random(), true, true, core::LinkKind::Lan);
  EXPECT_TRUE(any_recon_sibling(state));
}

}  // namespace
}  // namespace corvetail::app
