// What the node doubts about an object, on the hand-driven clock: how long a mark keeps a peer
// out, when sizes are in dispute, what an object in place settles, and the bound on objects.
#include "app/downloads/sources/object_doubts.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "p2p/core/manual_timer.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// These tests check what ObjectDoubts holds against peers, object by object, with each test
// starting from an empty one on a manual clock. Three kinds of evidence go in: marks, announced
// sizes and the running repair round. keeps_out answers from the marks and from the round's
// suspect, while size_disputed compares the sizes given by unmarked peers. conclude then settles
// an object, turning disproved answers into marks and dropping the rest.
const std::string kCid(64, 'd');

class ObjectDoubtsTest : public ::testing::Test {
 protected:
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  // Must stay below timers: members are initialised in the order they are declared, and this one
  // is built from the timer source.
  ObjectDoubts doubts{timers};
  p2p::PeerId honest = p2p::PeerId::random();
  p2p::PeerId liar = p2p::PeerId::random();
  p2p::PeerId other = p2p::PeerId::random();
};

TEST_F(ObjectDoubtsTest, AMarkKeepsThePeerOutOfThatObjectForAnHour) {
  p2p::testing::LogCapture log;
  doubts.mark_peer(kCid, liar, "todo el archivo era suyo y no casa con su hash");
  EXPECT_TRUE(doubts.keeps_out(kCid, liar));
  EXPECT_FALSE(doubts.keeps_out(std::string(64, 'e'), liar)) << "another object";
  EXPECT_FALSE(doubts.keeps_out(kCid, honest));
  // The log shows the first 16 characters of the id, hence 16 of the 64 d's.
  EXPECT_EQ(log.lines_with("queda señalada para dddddddddddddddd: todo el archivo era suyo").size(), 1u);
  // One millisecond short of the limit; the next one reaches it exactly, and the mark is gone at
  // that point.
  timers->advance(kDoubtsKeptFor - 1ms);
  EXPECT_TRUE(doubts.is_marked(kCid, liar));
  timers->advance(1ms);
  EXPECT_FALSE(doubts.is_marked(kCid, liar));
  EXPECT_TRUE(doubts.kept_out(kCid).empty());
}

TEST_F(ObjectDoubtsTest, TheSuspectOfARunningRoundIsKeptOutWithoutAMark) {
  doubts.set_repair(kCid, HashRepair{{honest, liar}, true, liar, {liar}});
  EXPECT_TRUE(doubts.keeps_out(kCid, liar));
  EXPECT_FALSE(doubts.is_marked(kCid, liar));
  // honest is also listed in the round, but only its suspect is kept out.
  EXPECT_EQ(doubts.kept_out(kCid), std::vector<p2p::PeerId>{liar});
  doubts.forget_repair(kCid);
  EXPECT_FALSE(doubts.keeps_out(kCid, liar));
}

TEST_F(ObjectDoubtsTest, SizesAreInDisputeWhileUnmarkedPeersDisagree) {
  doubts.note_announced_size(kCid, honest, 1000);
  doubts.note_announced_size(kCid, other, 1000);
  EXPECT_FALSE(doubts.size_disputed(kCid));
  doubts.note_announced_size(kCid, liar, 2000);
  EXPECT_TRUE(doubts.size_disputed(kCid));
  // Failures are counted under the size that was tried, so one failure at 2000 gives {2000: 1}.
  doubts.note_size_failed(kCid, 2000);
  EXPECT_EQ(doubts.size_failures(kCid), (std::map<std::uint64_t, std::uint32_t>{{2000, 1}}));
  doubts.mark_peer(kCid, liar, "x");
  EXPECT_FALSE(doubts.size_disputed(kCid)) << "only a marked peer gave 2000";
  doubts.note_announced_size(kCid, liar, 3000);
  EXPECT_FALSE(doubts.size_disputed(kCid)) << "a marked peer's answers are not noted";
  // This replaces the 1000 that other gave before, leaving honest with 1000 against other with
  // 3000.
  doubts.note_announced_size(kCid, other, 3000);
  EXPECT_TRUE(doubts.size_disputed(kCid)) << "a peer's latest answer is the one that counts";
}

// The round's suspect had its chunks replaced and the file verified; the peer that gave another
// size was wrong. The peers that agreed stay unmarked.
TEST_F(ObjectDoubtsTest, AnObjectInPlaceMarksWhoseAnswersItDisproves) {
  p2p::testing::LogCapture log;
  doubts.note_announced_size(kCid, honest, 1000);
  doubts.note_announced_size(kCid, other, 2000);
  doubts.set_repair(kCid, HashRepair{{honest, liar}, true, liar, {liar}});
  doubts.conclude(kCid, 1000);
  EXPECT_TRUE(doubts.is_marked(kCid, liar));
  EXPECT_TRUE(doubts.is_marked(kCid, other));
  EXPECT_FALSE(doubts.is_marked(kCid, honest));
  // Concluding also clears the round and the sizes, so nothing about the object stays open except
  // the marks.
  EXPECT_FALSE(doubts.repair(kCid));
  EXPECT_FALSE(doubts.size_disputed(kCid));
  EXPECT_EQ(log.lines_with("anunció 2000 bytes; el objeto verificado tiene 1000").size(), 1u);
  EXPECT_EQ(log.lines_with("sus trozos no casaban con el objeto").size(), 1u);
}

TEST_F(ObjectDoubtsTest, AtMost1024ObjectsTheOneTouchedLongestAgoGoesFirst) {
  p2p::testing::LogCapture quiet;
  // The <= makes one object more than the bound, numbered 0 to kDoubtedObjectsMax, so exactly one,
  // number 0, has to go.
  for (int n = 0; n <= static_cast<int>(kDoubtedObjectsMax); ++n) {
    doubts.mark_peer(fmt::format("{:064x}", n), liar, "x");
    // Gives each object its own time of last touch; with equal times there would be no single
    // oldest one.
    timers->advance(1ms);
  }
  EXPECT_FALSE(doubts.is_marked(fmt::format("{:064x}", 0), liar));
  EXPECT_TRUE(doubts.is_marked(fmt::format("{:064x}", 1), liar));
  EXPECT_TRUE(doubts.is_marked(fmt::format("{:064x}", kDoubtedObjectsMax), liar));
}

}  // namespace
}  // namespace corvetail::app::downloads
