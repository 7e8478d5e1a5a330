// The node's side of the sibling resume: a new group opening clears the last resumption, a
// return is the devices' table counting an arrival, and the backfill questions read the
// history backfill registry.
#include "app/group_tasks/node_sibling_host.hpp"

#include <gtest/gtest.h>

#include "app/downloads/download_parts.hpp"
#include "tests/app/downloads/transfer/transfer_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

// Runs a host over the fixture's shared state while the tests keep hold of the same resumption
// record, so what the host writes there can be read back directly. Each test first asks a question
// on a bare state, then changes the group, device or backfill tables and asks again. Resuming
// depends both on a connected device and on the network cost. The backfill answers follow one
// claimed run from its start to its stop.
class NodeSiblingHostTest : public testing::TransferFixture {
 protected:
  std::shared_ptr<SiblingResumeState> resume = std::make_shared<SiblingResumeState>();
  NodeSiblingHost host{state, resume};
};

TEST(FollowGroupOpeningTest, OnlyANewOpeningClearsTheResumption) {
  struct Case {
    const char* name;
    std::optional<OpenScreen> record;
    bool resumed_after;
    std::optional<std::string> group_after;
  };
  // Every case starts from g1 opened at mark 4 and already resumed. Group and mark are compared
  // together: g1 at 5 clears the flag though the group is the same, and so does g2 at 4. Having no
  // record is not an opening, so nothing changes.
  const std::vector<Case> cases{
      {"no record", std::nullopt, true, "g1"},
      {"the same opening", OpenScreen{"g1", 4, false}, true, "g1"},
      {"the same group at another version", OpenScreen{"g1", 5, false}, false, "g1"},
      {"another group", OpenScreen{"g2", 4, false}, false, "g2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SiblingResumeState resume;
    resume.open_group = "g1";
    resume.mark_at_open = 4;
    resume.resumed = true;
    follow_group_opening(c.record, resume);
    EXPECT_EQ(resume.resumed, c.resumed_after);
    EXPECT_EQ(resume.open_group, c.group_after);
  }
}

TEST_F(NodeSiblingHostTest, TheOpenGroupIsTheOneOnScreenWithItsOpeningFollowed) {
  EXPECT_FALSE(host.open_group());
  state.groups->set_current_group("g1");
  state.groups->record_group_opening("g1", 7);
  EXPECT_EQ(host.open_group(), "g1");
  // Taken after open_group() has returned, to read the two fields that call filled in from the
  // recorded opening.
  std::lock_guard lock(resume->mutex);
  EXPECT_EQ(resume->open_group, "g1");
  EXPECT_EQ(resume->mark_at_open, 7u);
}

TEST_F(NodeSiblingHostTest, AReturnIsAnArrivalOfAnotherDevice) {
  // The wait is created and found pending before the device is identified, so the later ready poll
  // of this same future can only come from that arrival.
  auto returned = host.wait_for_sibling_return();
  auto cx = waker.context();
  EXPECT_TRUE(returned->poll(cx).is_pending());
  EXPECT_FALSE(host.can_resume()) << "no device connected";
  const auto sibling = p2p::PeerId::random();
  (void)state.device_peers->identified(sibling, true, false, core::LinkKind::Direct);
  EXPECT_TRUE(returned->poll(cx).is_ready());
  EXPECT_TRUE(host.can_resume());
  // The device stays connected here, so the refusal below comes from the network cost alone.
  state.downloads->lanes.network_cost->mode = 1;  // metered: the stored unmetered flag is clear
  EXPECT_FALSE(host.can_resume());
}

TEST_F(NodeSiblingHostTest, TheBackfillQuestionsReadTheRegistry) {
  EXPECT_FALSE(host.backfill_running("g1")) << "no registry yet";
  state.history_backfills = std::make_shared<core::BackfillRegistry>();
  // Shadows the fixture's host, which was built while the registry was still null; this one is
  // built from a state that has it.
  NodeSiblingHost host{state, resume};
  const auto token = state.history_backfills->claim("g1", core::RunKind::Fill);
  ASSERT_TRUE(token);
  EXPECT_TRUE(host.backfill_running("g1"));
  EXPECT_FALSE(host.backfill_asks_sibling("g1"));
  // The run stays the same and only its flag changes, which turns the sibling answer from false to
  // true.
  ASSERT_TRUE(state.history_backfills->set_run_flag("g1", *token, 1));
  EXPECT_TRUE(host.backfill_asks_sibling("g1"));
  host.stop_backfill("g1");
  EXPECT_FALSE(host.backfill_running("g1"));
  // No group was opened in this test, so the start is refused and the reason comes back as the
  // returned text.
  EXPECT_EQ(host.start_backfill("g2"), "el grupo ya no está abierto");
}

}  // namespace
}  // namespace corvetail::app::downloads
