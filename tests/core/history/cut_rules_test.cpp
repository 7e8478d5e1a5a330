/*
 * Checks when a group's stored cut note is written, moved or closed. The usual path is to write a
 * note as text under hist:cut:g, call one rule on the store, and read the key back, where no value
 * means the cut is closed. Rules that also take the run's own SiblingCut have to keep its floor
 * and state in step with that note. The text holds floor, total and measured time, optionally
 * followed by a sibling's id and a flag that is 1 for an exact cut.
 */
#include "core/history/cut_rules.hpp"

#include <gtest/gtest.h>

#include "core/store/messages_insert.hpp"
#include "core/store/settings.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::nth_peer;

class CutRulesTest : public testing::StoreTest {
 protected:
  // Messages at times 1..n.
  void hold(int n) {
    // A fatal assertion returns only from this helper, not from the test that called it, and it
    // needs a function returning void.
    for (int i = 1; i <= n; ++i) {
      ASSERT_TRUE(insert_message(store(), testing::text_message("g", "m" + std::to_string(i), 1, i)));
    }
  }
  // With speaks_recon true, an exact note is spared from closing by count; the default lets the
  // count decide.
  CutScope scope(bool speaks_recon = false) { return CutScope{store(), "g", speaks_recon}; }
  void note(const std::string& text) { ASSERT_TRUE(set_config(store(), "hist:cut:g", text)); }
  std::optional<std::string> stored() { return testing::ok(get_config(store(), "hist:cut:g")); }
};

TEST_F(CutRulesTest, CountBasedClosingOfAStoredNote) {
  // A note closes once the messages dated up to its measured time are at least its total: 5
  // against 5 for 100,5,10, and 0 against 0 for 100,-4,0.
  hold(5);
  const auto a = nth_peer(1).to_base58();
  struct Case {
    std::string note;
    bool keep_exact;
    bool closes;
  };
  const Case cases[] = {
      {"100,5,10", false, true},            // the count reached the total
      {"100,6,10", false, false},
      {"100,5,3", false, false},            // only 3 messages up to the measured time
      {"100,-4,0", false, true},            // a negative total counts as 0
      {"100", false, false},                // floor-only notes never close by count
      {"100,5,10," + a + ",1", true, false},  // exact, left to a comparison by ids
      {"100,5,10," + a + ",1", false, true},
      {"100,5,10," + a + ",0", true, true},
      {"100,roto", false, false},           // unreadable: neither closed nor rewritten
  };
  for (const auto& c : cases) {
    note(c.note);
    close_cut_if_reached(store(), "g", CutClose::OnOpening, c.keep_exact);
    EXPECT_EQ(!stored().has_value(), c.closes) << c.note << " keep_exact=" << c.keep_exact;
  }
}

TEST_F(CutRulesTest, ComparisonByIdsClosesOnlyWhatItConfirms) {
  const auto a = nth_peer(1), b = nth_peer(2);
  struct Case {
    std::string note;
    p2p::PeerId compared;
    std::uint64_t total;
    bool closes;
  };
  // An exact note closes only when the compared peer is the one it names, whatever the total. A
  // note that is not exact also closes for another peer whose total is at least its own, so 50
  // closes it and 49 does not.
  const Case cases[] = {
      {"100,50,10," + a.to_base58() + ",1", a, 0, true},
      {"100,50,10," + a.to_base58() + ",1", b, 99, false},  // exact: only its own sibling
      {"100,50,10," + a.to_base58() + ",0", b, 49, false},
      {"100,50,10," + a.to_base58() + ",0", b, 50, true},
      {"100,50,10," + a.to_base58() + ",0", a, 0, true},
      {"100,50,10", b, 50, true},
      {"100,50,10", b, 49, false},
      {"100", a, 1000, false},
  };
  for (const auto& c : cases) {
    note(c.note);
    close_cut_by_ids(scope(), c.compared, c.total);
    EXPECT_EQ(!stored().has_value(), c.closes) << c.note << " total=" << c.total;
  }
}

TEST_F(CutRulesTest, EndOfTheSiblingPassKeepsMovesOrDropsTheCut) {
  const auto sib = nth_peer(1);
  struct Case {
    std::optional<std::int64_t> floor;
    CutExact exact;
    SiblingEnd state;
    SiblingEnd end;
    std::int64_t window_floor;
    std::optional<std::int64_t> expected_floor;  // the cut's floor afterwards
    std::optional<std::string> expected_note;
  };
  // Total 7, measured time 9 and the sibling; the trailing comma leaves room for the exactness
  // flag.
  const std::string five = ",7,9," + sib.to_base58() + ",";
  // While the pass is open, the floor becomes the lower of the cut's and the window's: 500 against
  // 300 gives 300, while 200 stays. An Empty or NoProgress end drops the cut unless it is exact,
  // and unknown exactness writes the short form without the sibling.
  const Case cases[] = {
      {std::nullopt, CutExact::No, SiblingEnd::Open, SiblingEnd::NoAnswer, 300, 300, "300" + five + "0"},
      {500, CutExact::No, SiblingEnd::Open, SiblingEnd::Metered, 300, 300, "300" + five + "0"},
      {200, CutExact::Unknown, SiblingEnd::Open, SiblingEnd::Disconnected, 300, 200, std::nullopt},  // stays
      {500, CutExact::No, SiblingEnd::Open, SiblingEnd::Empty, 300, std::nullopt, std::nullopt},  // dropped
      {500, CutExact::No, SiblingEnd::Open, SiblingEnd::NoProgress, 300, std::nullopt, std::nullopt},
      {500, CutExact::Yes, SiblingEnd::Open, SiblingEnd::Empty, 300, 300, "300" + five + "1"},  // exact: kept
      {std::nullopt, CutExact::Unknown, SiblingEnd::Open, SiblingEnd::Failure, 300, 300, "300,7,9"},
      {500, CutExact::No, SiblingEnd::Failure, SiblingEnd::NoAnswer, 300, 500, std::nullopt},  // already ended
  };
  for (const auto& c : cases) {
    // The key outlives each turn, so a case without a floor would otherwise start from the
    // previous case's note.
    ASSERT_TRUE(delete_config(store(), "hist:cut:g"));
    if (c.floor) note(std::to_string(*c.floor) + five + "0");
    const auto before = stored();
    std::optional<SiblingCut> cut = SiblingCut{c.floor, sib, c.exact, 7, 9, c.state};
    note_cut_after_sibling(scope(), cut, c.end, c.window_floor);
    EXPECT_EQ(cut->floor, c.expected_floor) << static_cast<int>(c.end);
    // The first end sticks: a cut that already ended as Failure keeps that state and ignores the
    // new one.
    EXPECT_EQ(cut->state, c.state == SiblingEnd::Open ? c.end : c.state);
    const bool dropped = !c.expected_floor;
    // Without an expected floor the note must be gone; with a floor but no expected note, the
    // stored text must be unchanged.
    EXPECT_EQ(stored(), dropped ? std::nullopt : (c.expected_note ? c.expected_note : before)) << static_cast<int>(c.end);
  }
  std::optional<SiblingCut> none;
  note_cut_after_sibling(scope(), none, SiblingEnd::Empty, 1);
  EXPECT_FALSE(none);
}

TEST_F(CutRulesTest, CompletedFillClosesByCountOrBecauseThePassWasStillOpen) {
  hold(3);
  const auto sib = nth_peer(1);
  struct Case {
    CutExact exact;
    std::int64_t total;
    SiblingEnd state;
    bool closes;
  };
  const Case cases[] = {
      {CutExact::No, 3, SiblingEnd::Failure, true},     // reached the total
      {CutExact::No, 4, SiblingEnd::Open, true},        // the pass completed with the cut open
      {CutExact::No, 4, SiblingEnd::Failure, false},
      {CutExact::Yes, 3, SiblingEnd::Open, false},      // exact: left to a comparison
  };
  for (const auto& c : cases) {
    // The note carries no exactness flag, so in the last case it is the run's cut alone that
    // prevents closing by count.
    note("100," + std::to_string(c.total) + ",50");
    std::optional<SiblingCut> cut = SiblingCut{100, sib, c.exact, c.total, 50, c.state};
    close_cut_when_complete(scope(), cut);
    EXPECT_EQ(!stored().has_value(), c.closes) << c.total;
    EXPECT_EQ(!cut->floor.has_value(), c.closes);
  }
  // Without a cut of its own the run closes the stored note by count, sparing an exact one while
  // the siblings reconcile.
  std::optional<SiblingCut> none;
  // Three messages reach the total of 3, so the scope's flag is all that separates the two calls.
  note("100,3,50," + sib.to_base58() + ",1");
  close_cut_when_complete(scope(true), none);
  EXPECT_TRUE(stored());
  close_cut_when_complete(scope(false), none);
  EXPECT_FALSE(stored());
}

TEST_F(CutRulesTest, NotingAtTheStartWritesTheNoteInTheFormItsExactnessAllows) {
  const auto sib = nth_peer(4);
  // These steps build on one another: each expectation reads what the earlier calls left in the
  // store, so their order matters.
  update_cut_note(scope(), SiblingCut{120, sib, CutExact::Yes, 30, 99, SiblingEnd::Open}, CutChange::noted(120), true);
  EXPECT_EQ(stored(), "120,30,99," + sib.to_base58() + ",1");
  update_cut_note(scope(), SiblingCut{110, sib, CutExact::Unknown, 30, 99, SiblingEnd::Open},
                  CutChange::moved(120, 110), false);
  EXPECT_EQ(stored(), "110,30,99");
  update_cut_note(scope(), SiblingCut{std::nullopt, sib, CutExact::No, 30, 99, SiblingEnd::Open},
                  CutChange::noted(100), false);
  EXPECT_EQ(stored(), "110,30,99") << "a cut without a floor writes nothing";
  const SiblingCut plain{std::nullopt, sib, CutExact::No, 30, 99, SiblingEnd::Open};
  // An empty change leaves the note alone, even though the cut passed with it has no floor.
  update_cut_note(scope(), plain, CutChange{}, false);
  EXPECT_EQ(cut_note_floor(store(), "g"), 110);
  update_cut_note(scope(), plain, CutChange::closed(CutClose::PassComplete), false);
  EXPECT_EQ(cut_note_floor(store(), "g"), std::nullopt);
  EXPECT_EQ(parse_cut_note("  1700,5,1690 "), (CutNote{1700, 5, 1690, std::nullopt, false}));
  EXPECT_EQ(parse_cut_note("1700, 5,1690"), std::nullopt) << "blanks around the commas are not accepted";
}

}  // namespace
}  // namespace corvetail::core
