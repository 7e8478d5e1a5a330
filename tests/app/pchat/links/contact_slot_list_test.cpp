// What the contact slots keep in the chat's settings: the slot number of each group, the slot
// list, and which nodes a slot still has to reach.
#include "app/pchat/links/contact_slot_list.hpp"

#include <gtest/gtest.h>

#include "app/pchat/links/chat_settings.hpp"
#include "core/store/settings.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"

namespace corvetail::app::pchat {
namespace {

// Works on the settings text directly: tests store a raw value and read it through the slot
// functions, or save through them and compare the stored text.
class ContactSlotListTest : public ::testing::Test, protected testing::ServiceFixture {
 protected:
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(core::set_config(*store, key, value)); }
};

TEST_F(ContactSlotListTest, ASlotNumberReadsAs0UnlessItIsADigitFrom0To3) {
  // Blanks around the digit and a plus sign are accepted, so " 2 " gives 2 and "+3" gives 3. A
  // number outside 0 to 3 is not clamped to the nearest end: "4" and "7" give 0, not 3.
  const std::vector<std::pair<std::string, std::uint8_t>> cases = {
      {" 2 ", 2}, {"+3", 3}, {"0", 0}, {"4", 0}, {"7", 0}, {"-1", 0}, {"dos", 0}, {"", 0}, {"256", 0}, {"1.0", 0},
  };
  EXPECT_EQ(slot_number_of(*service, "g1"), 0) << "absent";
  for (const auto& [text, number] : cases) {
    set("pchat:slot:g1", text);
    EXPECT_EQ(slot_number_of(*service, "g1"), number) << "'" << text << "'";
  }
  store_slot_number(*service, "g1", 3);
  EXPECT_EQ(core::get_config(*store, "pchat:slot:g1").value(), "3");
}

TEST_F(ContactSlotListTest, TheListIsWrittenInItsOrderAndReadBackWholeOrNotAtAll) {
  // B is given first but written second: entries come out in address order, and the fields of each
  // in the fixed order e, t, g, d, n. A negative time survives the round trip.
  const SlotList list = {{"B", {7, -5, "g2", 1, {"0a0b0c0d"}}}, {"A", {1, 1'700'000'000, "g1", 0, {}}}};
  save_slot_list(*service, list);
  // Comparing the whole text pins the stored format, so renaming or reordering a field fails here
  // even if loading still matched saving.
  EXPECT_EQ(core::get_config(*store, "pchat:contacts").value(),
            R"({"A":{"e":1,"t":1700000000,"g":"g1","d":0,"n":[]},"B":{"e":7,"t":-5,"g":"g2","d":1,"n":["0a0b0c0d"]}})");
  EXPECT_EQ(load_slot_list(*service), list);

  // A valid entry body. In the case without d it stands as B next to a broken A, which shows that
  // one bad entry discards the whole list, good entries included.
  const std::string good = R"("e":1,"t":2,"g":"g","d":0,"n":["x"])";
  const std::vector<std::pair<std::string, std::string>> unreadable = {
      {"not JSON", "{"},
      {"a list", "[]"},
      {"an entry without d", R"({"A":{"e":1,"t":2,"g":"g","n":[]},"B":{)" + good + "}}"},
      {"an epoch as text", R"({"A":{"e":"1","t":2,"g":"g","d":0,"n":[]}})"},
      {"a negative epoch", R"({"A":{"e":-1,"t":2,"g":"g","d":0,"n":[]}})"},
      {"an epoch above 32 bits", R"({"A":{"e":4294967296,"t":2,"g":"g","d":0,"n":[]}})"},
      {"a fractional time", R"({"A":{"e":1,"t":2.5,"g":"g","d":0,"n":[]}})"},
      {"a node that is a number", R"({"A":{"e":1,"t":2,"g":"g","d":0,"n":[3]}})"},
      {"an entry that is a list", R"({"A":[]})"},
  };
  for (const auto& [what, text] : unreadable) {
    set("pchat:contacts", text);
    EXPECT_TRUE(load_slot_list(*service).empty()) << what;
  }
  set("pchat:contacts", "{\"A\":{" + good + "}}");
  // The same body is accepted on its own, so it was A that made the mixed list unreadable.
  EXPECT_EQ(load_slot_list(*service).at("A"), (SlotEntry{1, 2, "g", 0, {"x"}}));
}

TEST_F(ContactSlotListTest, AListThatCannotBeEncodedKeepsTheStoredOne) {
  set("pchat:contacts", "{}");
  // The bytes ff fe are not valid UTF-8, so the group id cannot be written as JSON. The save must
  // then leave the old text in place rather than store a broken or empty list.
  save_slot_list(*service, {{"A", {1, 2, std::string("\xff\xfe"), 0, {}}}});
  EXPECT_EQ(core::get_config(*store, "pchat:contacts").value(), "{}");
}

TEST_F(ContactSlotListTest, SlotsGoOnlyToTheNodesThatLackThemUnlessRefreshed) {
  // printf 'http://a' | sha256sum | cut -c1-8
  EXPECT_EQ(node_short_hash("http://a"), "54df484b");
  const SlotList list = {{"A", {1, 2, "g", 0, {node_short_hash("http://a")}}}};
  const std::vector<std::string> probed = {"http://c", "http://a", "http://b"};
  using Nodes = std::vector<std::string>;
  // Without a refresh the node already holding the slot is skipped, and the others keep their
  // probed order: c, then b.
  EXPECT_EQ(slot_target_nodes(probed, {}, false, list, "A"), (Nodes{"http://c", "http://b"}));
  EXPECT_EQ(slot_target_nodes(probed, {}, true, list, "A"), probed);
  EXPECT_EQ(slot_target_nodes(probed, {}, false, list, "Z"), probed) << "no entry";
  // The nodes in the second argument are left out even on a refresh, which otherwise sends to
  // every probed node.
  EXPECT_EQ(slot_target_nodes(probed, {"http://c"}, true, list, "A"), (Nodes{"http://a", "http://b"}));
  // Stale means listed but no longer wanted. B is wanted and stays out of the result, and D is
  // wanted but was never listed, so it is ignored.
  EXPECT_EQ(stale_slot_addresses({{"A", {}}, {"B", {}}, {"C", {}}}, {"B", "D"}), (Nodes{"A", "C"}));
}

TEST_F(ContactSlotListTest, AnEntryIsCurrentForItsEpochAndGroupUpTo20Days) {
  const SlotEntry entry{3, 1'000, "g", 0, {}};
  // 20 days are 20 × 86,400 = 1,728,000 seconds, and the limit itself still counts as current.
  EXPECT_TRUE(slot_entry_current(entry, 3, "g", 1'000 + 1'728'000));
  EXPECT_FALSE(slot_entry_current(entry, 3, "g", 1'000 + 1'728'001));
  EXPECT_FALSE(slot_entry_current(entry, 4, "g", 1'000));
  EXPECT_FALSE(slot_entry_current(entry, 3, "h", 1'000));
  // Subtracting the smallest 64-bit time from 1,000 does not fit in 64 bits. The age must come out
  // as too old, not wrap round to a small or negative one.
  EXPECT_FALSE(slot_entry_current({3, std::numeric_limits<std::int64_t>::min(), "g", 0, {}}, 3, "g", 1'000))
      << "an age past 64 bits is old";
}

TEST_F(ContactSlotListTest, RequestsThroughGroupsAreOffOnlyForTheExactValue0) {
  EXPECT_TRUE(contact_through_groups_on(*service));
  // Same exact comparison as for the settings screen: "false" and " 0" leave requests on.
  for (const auto& [text, on] : std::vector<std::pair<std::string, bool>>{{"0", false}, {"false", true}, {" 0", true}, {"1", true}}) {
    set("pchat:allow_from_groups", text);
    EXPECT_EQ(contact_through_groups_on(*service), on) << text;
  }
}

}  // namespace
}  // namespace corvetail::app::pchat
