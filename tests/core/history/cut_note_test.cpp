/*
 * Checks the text form of the cut note both ways, then its storage under the group's key, where
 * text that does not parse reads as no note.
 */
#include "core/history/cut_note.hpp"

#include <gtest/gtest.h>

#include "core/store/settings.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::nth_peer;

TEST(CutNote, ThreeFormsReadBackAndEveryOtherShapeIsUnreadable) {
  const auto peer = nth_peer(7);
  const std::string b58 = peer.to_base58();
  struct Case {
    std::string text;
    std::optional<CutNote> expected;
  };
  // Only one, three or five fields are accepted: the floor; then total and time; then the sibling
  // and a flag of 0 or 1. An empty field, trailing letters, a bad peer id or a number beyond int64
  // rejects the whole text.
  const Case cases[] = {
      {"1700000000", CutNote{1700000000, std::nullopt, 0, std::nullopt, false}},
      {"-5", CutNote{-5, std::nullopt, 0, std::nullopt, false}},
      {"100,2000,1700000000", CutNote{100, 2000, 1700000000, std::nullopt, false}},
      {"100,2000,1700000000," + b58 + ",1", CutNote{100, 2000, 1700000000, peer, true}},
      {"100,2000,1700000000," + b58 + ",0", CutNote{100, 2000, 1700000000, peer, false}},
      {"100,2000,1700000000," + b58 + ",2", std::nullopt},
      {"100,2000,1700000000,no-es-un-par,1", std::nullopt},
      {"100,2000", std::nullopt},
      {"100,2000,17,x", std::nullopt},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"1,,3", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_cut_note(c.text), c.expected) << c.text;
    if (c.expected) {
      // Formatting must undo parsing exactly, so a note read and written back keeps its form and
      // gains no fields.
      EXPECT_EQ(format_cut_note(*c.expected), c.text[0] == '+' ? c.text.substr(1) : c.text) << c.text;
    }
  }
}

class CutNoteStoreTest : public testing::StoreTest {};

TEST_F(CutNoteStoreTest, WrittenNoteIsReadBackAndAnUnreadableOneIsNone) {
  const CutNote note{42, 10, 99, nth_peer(3), true};
  ASSERT_TRUE(write_cut_note(store(), "g", note));
  EXPECT_EQ(read_cut_note(store(), "g"), note);
  // Overwrites the good note with a readable floor and a broken rest; the 42 is not salvaged.
  ASSERT_TRUE(set_config(store(), "hist:cut:g", "42,roto"));
  EXPECT_EQ(read_cut_note(store(), "g"), std::nullopt);
  EXPECT_EQ(read_cut_note(store(), "sin-nota"), std::nullopt);
}

}  // namespace
}  // namespace corvetail::core
