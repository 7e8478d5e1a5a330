/*
 * Exercises the config table's key and value helpers on a real store: single keys, conditional
 * writes, whole prefixes, and the counters and fill marks kept as text. Most tests seed rows, run
 * one operation and compare the surviving keys, so that a neighbouring key touched by mistake
 * shows up. For the operations that change several rows, triggers that abort a chosen insert show
 * that a failure leaves the table as it was. The text parsers and formatters are tested without a
 * store.
 */
#include "core/store/settings.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/store/sqlite/key_range.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {
namespace {

class SettingsTest : public StoreTest {
 protected:
  // Reports a failed read with the store's message and then carries on as if the key were absent,
  // so a test isn't cut short here.
  std::optional<std::string> get(std::string_view key) {
    auto value = get_config(store(), key);
    EXPECT_TRUE(value) << value.error().message;
    return value.value_or(std::nullopt);
  }
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(set_config(store(), key, value)); }
  // Lists the whole table through the empty prefix, in key order, leaving out the network version
  // row that the store brings itself.
  std::vector<std::string> keys() {
    auto pairs = list_config_prefix(store(), "");
    std::vector<std::string> out;
    for (const auto& [key, value] : *pairs) {
      if (key != "network_version") out.push_back(key);
    }
    return out;
  }
};

TEST_F(SettingsTest, SingleKeysReadWriteAndDelete) {
  EXPECT_EQ(get("never:written"), std::nullopt);
  set("empty", "");
  // An empty value is a stored value, distinct from an absent key.
  EXPECT_EQ(get("empty"), "");
  set("k", "1");
  set("k", "2");
  EXPECT_EQ(get("k"), "2");
  ASSERT_TRUE(delete_config(store(), "k"));
  ASSERT_TRUE(delete_config(store(), "k")) << "a missing key is no error";
  EXPECT_EQ(get("k"), std::nullopt);
}

// The folder settings read an empty value as the default, and a store that cannot answer too.
TEST_F(SettingsTest, SettingsReadWithEmptyAsDefault) {
  set("blank", "");
  set("given", "/media/externo");
  const struct {
    const char* key;
    std::string text;
    std::optional<std::string> nonempty;
  } cases[] = {{"never:written", "", std::nullopt}, {"blank", "", std::nullopt}, {"given", "/media/externo", "/media/externo"}};
  for (const auto& expected : cases) {
    EXPECT_EQ(get_config_or_empty(store(), expected.key), expected.text) << expected.key;
    EXPECT_EQ(get_nonempty_config(store(), expected.key), expected.nonempty) << expected.key;
  }
  // Without the table every read fails, which shows that these two helpers swallow the error and
  // give the default.
  exec("DROP TABLE config");
  EXPECT_EQ(get_config_or_empty(store(), "given"), "");
  EXPECT_EQ(get_nonempty_config(store(), "given"), std::nullopt);
}

TEST_F(SettingsTest, SetConfigFiresTheInsertTriggersEvenForAnUnchangedValue) {
  set("read_ts:g", "5");
  // Clears the change logged by the first write and plants a provisional mark. Both effects
  // checked below can then only come from the second write, which stores the same 5.
  exec("DELETE FROM acct_changes; INSERT INTO config (key, value) VALUES ('read_auto:g', '5')");
  set("read_ts:g", "5");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM acct_changes WHERE key = 'read/g'"), 1);
  EXPECT_EQ(get("read_auto:g"), std::nullopt);
}

TEST_F(SettingsTest, ConditionalWrites) {
  set("k", "old");
  EXPECT_EQ(set_config_if_absent(store(), "k", "new").value(), false);
  EXPECT_EQ(get("k"), "old");
  EXPECT_EQ(set_config_if_absent(store(), "fresh", "v").value(), true);

  // A missing group makes the write a no-op reported as false, not an error; the same call
  // succeeds once the group row exists.
  EXPECT_EQ(set_config_if_group_exists(store(), "hist:gap:g:p", "3", "g").value(), false);
  EXPECT_EQ(get("hist:gap:g:p"), std::nullopt);
  exec("INSERT INTO groups (id) VALUES ('g')");
  EXPECT_EQ(set_config_if_group_exists(store(), "hist:gap:g:p", "3", "g").value(), true);
  EXPECT_EQ(get("hist:gap:g:p"), "3");
}

TEST_F(SettingsTest, PrefixListingIsExactAndInKeyOrder) {
  // Near misses of "read_ts:": the X would pass if the underscore acted as a LIKE wildcard, the
  // capitals if case were ignored, and "read_ts;" is the first key past the range.
  for (auto key : {"read_ts:b", "read_ts:a", "readXts:a", "READ_TS:a", "read_ts", "read_ts;", "read_tsx"}) set(key, "1");
  auto pairs = list_config_prefix(store(), "read_ts:");
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (std::vector<ConfigPair>{{"read_ts:a", "1"}, {"read_ts:b", "1"}}));

  set("caf\xC3\xA9:1", "x");
  set("caf\xC3\xA9:2", "y");
  set("caf\xC3\xA9", "z");
  auto accented = list_config_prefix(store(), "caf\xC3\xA9:");
  ASSERT_TRUE(accented);
  EXPECT_EQ(accented->size(), 2u);
  // This prefix has no upper bound, so a key range alone can't end the listing; the three keys
  // that start with it must still be found.
  auto unbounded = list_config_prefix(store(), "caf\xC3\xA9");
  ASSERT_TRUE(unbounded);
  EXPECT_EQ(unbounded->size(), 3u) << "a prefix ending in a non-ASCII byte still lists exactly";
  EXPECT_TRUE(list_config_prefix(store(), "nothing:")->empty());
}

TEST(SettingsText, PrefixUpperBound) {
  // The bound is the prefix with its last byte raised by one, so ':' becomes ';' and '~' becomes
  // 0x7F. An empty prefix, or one ending in 0x7F or a non-ASCII byte, has none.
  EXPECT_EQ(prefix_upper_bound(""), std::nullopt);
  EXPECT_EQ(prefix_upper_bound("a\x7F"), std::nullopt);
  EXPECT_EQ(prefix_upper_bound("caf\xC3\xA9"), std::nullopt);
  EXPECT_EQ(prefix_upper_bound("acct:"), "acct;");
  EXPECT_EQ(prefix_upper_bound("a~"), "a\x7F");
}

TEST_F(SettingsTest, DeletePrefixRemovesExactlyItsKeys) {
  for (auto key : {"read_ts:", "read_ts:g", "read_ts;x", "read_tsa", "other"}) set(key, "1");
  ASSERT_TRUE(delete_config_prefix(store(), "read_ts:"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"other", "read_ts;x", "read_tsa"}));
  // Listing accepts prefixes without an upper bound, but deleting refuses them. An empty prefix
  // would otherwise cover the whole table.
  for (auto prefix : {"", "caf\xC3\xA9"}) {
    auto refused = delete_config_prefix(store(), prefix);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "prefijo de config sin cota");
  }
}

TEST_F(SettingsTest, ReplacePrefixIsAllOrNothing) {
  set("restore:a", "1");
  set("restore:b", "2");
  // One key outside the prefix rejects the whole call: neither the valid restore:c is written nor
  // the old keys removed.
  auto refused = replace_config_prefix(store(), "restore:", {{"restore:c", "3"}, {"other:d", "4"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "una clave no lleva el prefijo que se sustituye");
  EXPECT_EQ(keys(), (std::vector<std::string>{"restore:a", "restore:b"}));

  // The new list is the complete family afterwards: restore:a, absent from it, goes, restore:b is
  // overwritten and restore:c is added.
  ASSERT_TRUE(replace_config_prefix(store(), "restore:", {{"restore:b", "9"}, {"restore:c", "3"}}));
  EXPECT_EQ(keys(), (std::vector<std::string>{"restore:b", "restore:c"}));
  EXPECT_EQ(get("restore:b"), "9");

  // A failing insert rolls back the delete too.
  exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON config WHEN NEW.key = 'restore:bad' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // By the time restore:bad aborts, the old family is deleted and restore:ok may be in. Both must
  // be undone together.
  EXPECT_FALSE(replace_config_prefix(store(), "restore:", {{"restore:ok", "1"}, {"restore:bad", "2"}}));
  EXPECT_EQ(keys(), (std::vector<std::string>{"restore:b", "restore:c"}));

  // An empty list is valid and simply clears the family.
  ASSERT_TRUE(replace_config_prefix(store(), "restore:", {}));
  EXPECT_TRUE(keys().empty());
}

TEST_F(SettingsTest, ChangingKeysTouchesOnlyTheNamedOnesAllOrNothing) {
  set("list:a", "1");
  set("list:b", "2");
  set("list:c", "3");
  // Removals take effect before writes, which is why list:b, named in both, ends at 9. Removing
  // the unknown list:none is no error, and list:c, named in neither, keeps its row.
  ASSERT_TRUE(change_config_keys(store(), {{"list:b", "9"}, {"list:d", "4"}}, {"list:a", "list:b", "list:none"}));
  EXPECT_EQ(keys(), (std::vector<std::string>{"list:b", "list:c", "list:d"})) << "a key both removed and written stays";
  EXPECT_EQ(get("list:b"), "9");

  // A failing write rolls the removals back too.
  exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON config WHEN NEW.key = 'list:bad' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // The removal of list:c and the write of list:e must both vanish with the refused list:bad.
  EXPECT_FALSE(change_config_keys(store(), {{"list:e", "5"}, {"list:bad", "6"}}, {"list:c"}));
  EXPECT_EQ(keys(), (std::vector<std::string>{"list:b", "list:c", "list:d"}));
}

TEST_F(SettingsTest, RenamePrefixKeepsValuesAlreadyUnderTheNewName) {
  set("stash:capacity_gb", "10");
  set("stash:only_old", "x");
  set("lethe:capacity_gb", "50");
  set("stashy", "untouched");
  // Where both names exist, the value under the new one wins and the old row is dropped, so the
  // capacity stays 50. The key "stashy" lacks the colon and is not part of the family.
  ASSERT_TRUE(rename_config_prefix(store(), "stash:", "lethe:"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"lethe:capacity_gb", "lethe:only_old", "stashy"}));
  EXPECT_EQ(get("lethe:capacity_gb"), "50");
  EXPECT_EQ(get("lethe:only_old"), "x");
}

TEST_F(SettingsTest, RenameCountsCharactersOfANonAsciiPrefix) {
  set("\xC3\xA9t\xC3\xA9:k", "v");
  // The old prefix is 4 characters but 6 bytes long. SQLite's substr counts characters in text, so
  // cutting by the byte length would run past the end of this 5-character key and lose the "k".
  ASSERT_TRUE(rename_config_prefix(store(), "\xC3\xA9t\xC3\xA9:", "summer:"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"summer:k"}));
}

TEST_F(SettingsTest, FindResealedCidTakesTheSmallestOtherSuffix) {
  EXPECT_EQ(find_resealed_cid(store(), "A").value(), std::nullopt);
  set("vault-resealed:A:", "");
  set("vault-resealed:A:A", "");
  // An empty suffix and the cid itself are both skipped, so these two rows still amount to no
  // resealed cid.
  EXPECT_EQ(find_resealed_cid(store(), "A").value(), std::nullopt);
  set("vault-resealed:A:C", "");
  set("vault-resealed:A:B", "");
  set("vault-resealed:AB:0", "");
  // C was written first, so the answer follows key order and not insertion order. The colon after
  // the cid keeps the rows of AB apart from those of A.
  EXPECT_EQ(find_resealed_cid(store(), "A").value(), "B");
  EXPECT_EQ(find_resealed_cid(store(), "AB").value(), "0");
}

TEST_F(SettingsTest, DiscardedAlbumProposals) {
  set("album-proposal:discarded:", "1");
  set("album-proposal:discarded:p1", "1");
  set("Album-proposal:discarded:p2", "1");
  set("album-proposal:discardedX", "1");
  // The id is whatever follows the exact prefix, even nothing. The capitalised key and the one
  // with X in place of the colon are left out.
  auto ids = list_discarded_album_proposals(store());
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::set<std::string>{"", "p1"}));
}

TEST(SettingsText, CounterText) {
  struct Case {
    std::int64_t value;
    bool plain;
    const char* text;
  };
  // The plus is written for zero and positive numbers unless plain is asked for; a negative number
  // reads the same either way.
  for (auto [value, plain, text] : {Case{5, false, "+5"}, Case{5, true, "5"}, Case{-3, false, "-3"},
                                    Case{0, false, "+0"}, Case{-3, true, "-3"}}) {
    EXPECT_EQ(format_config_counter(value, plain), text);
  }
}

TEST(SettingsText, ParseConfigInt) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // No trimming happens here, unlike in the fill marks below. One sign is allowed and must be
  // followed by digits to the end, and a number one past the 64-bit maximum is refused instead of
  // clamped.
  for (auto [text, value] : {Case{"7", 7}, Case{"+7", 7}, Case{"-7", -7}, Case{"", std::nullopt},
                             Case{"+", std::nullopt}, Case{"-", std::nullopt}, Case{" 7", std::nullopt},
                             Case{"7 ", std::nullopt}, Case{"+-7", std::nullopt}, Case{"7a", std::nullopt},
                             Case{"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                             Case{"9223372036854775808", std::nullopt}}) {
    EXPECT_EQ(parse_config_int(text), value) << '"' << text << '"';
  }
}

TEST(SettingsText, FillMarkText) {
  constexpr auto largest = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::optional<std::string> text;
    std::optional<FillMark> mark;
  };
  // A plus means the mark is open; a number without it is closed, the flag being true. Absent text
  // gives no mark, but text that is present and unreadable, too large or empty gives a closed mark
  // at the largest number, so the two cases stay distinct.
  for (const auto& [text, mark] : std::vector<Case>{{std::nullopt, std::nullopt},
                                                    {"+5", FillMark{5, false}},
                                                    {" 7 ", FillMark{7, true}},
                                                    {"-2", FillMark{-2, true}},
                                                    {"", FillMark{largest, true}},
                                                    {"+", FillMark{largest, true}},
                                                    {"+5a", FillMark{largest, true}},
                                                    {"+99999999999999999999", FillMark{largest, true}},
                                                    {"abc", FillMark{largest, true}}}) {
    EXPECT_EQ(parse_fill_mark(text), mark) << text.value_or("<absent>");
  }
  EXPECT_EQ(format_fill_mark({5, false}), "+5");
  EXPECT_EQ(format_fill_mark({5, true}), "5");
  // A negative number carries no plus even when open, and such text parses as closed, as "-2" does
  // above.
  EXPECT_EQ(format_fill_mark({-1, false}), "-1");
}

TEST_F(SettingsTest, FillMarkRules) {
  const auto key = fill_mark_key("g");
  EXPECT_EQ(key, "hist:fill:g");

  // Closing and lowering act only on an existing mark; without one they return nothing and create
  // no row.
  EXPECT_EQ(close_fill_mark(store(), "g").value(), std::nullopt);
  EXPECT_EQ(lower_fill_mark(store(), "g", 3, false).value(), std::nullopt);
  EXPECT_EQ(get(key), std::nullopt) << "absent marks stay absent";

  set(key, "+5");
  // Lowering and closing return the mark as it was before the call, so this gives 5 while the row
  // already holds +3.
  EXPECT_EQ(lower_fill_mark(store(), "g", 3, false).value(), (FillMark{5, false}));
  EXPECT_EQ(get(key), "+3");
  EXPECT_EQ(close_fill_mark(store(), "g").value(), (FillMark{3, false}));
  EXPECT_EQ(get(key), "3");
  EXPECT_EQ(close_fill_mark(store(), "g").value(), (FillMark{3, true}));
  EXPECT_EQ(get(key), "3");

  set(key, "5");
  // The open flag passed in does not reopen a closed mark; only the number changes.
  EXPECT_EQ(lower_fill_mark(store(), "g", 3, false).value(), (FillMark{5, true}));
  EXPECT_EQ(get(key), "3") << "a closed mark stays closed";
  EXPECT_EQ(lower_fill_mark(store(), "g", 4, false).value(), (FillMark{3, true}));
  EXPECT_EQ(get(key), "3") << "only a smaller number lowers";

  set(key, "5");
  // Setting differs from lowering: it can raise the number, and it returns the new mark. An
  // existing closed mark stays closed whatever flag is passed; the flag decides only when there is
  // no row, as after the delete below.
  EXPECT_EQ(set_fill_mark(store(), "g", 8, false).value(), (FillMark{8, true}));
  EXPECT_EQ(get(key), "8");
  ASSERT_TRUE(delete_config(store(), key));
  EXPECT_EQ(set_fill_mark(store(), "g", 8, false).value(), (FillMark{8, false}));
  EXPECT_EQ(get(key), "+8");
}

TEST_F(SettingsTest, AFailedReadModifyWriteKeepsThePreviousValue) {
  set("k", "old");
  // Refuses only the value "bad", so the same key can still be written by the second update.
  exec("CREATE TRIGGER refuse_k BEFORE INSERT ON config WHEN NEW.key = 'k' AND NEW.value = 'bad' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // The callback receives the current value and returns the one to store. When that write is
  // refused, the old value must still be there.
  auto outcome = update_config_value(store(), "k", [](const auto&) { return std::optional<std::string>("bad"); });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(get("k"), "old");
  // An absent key would reach the callback as an empty optional; here it gets "old", and the
  // result "old+" also shows that nothing of the failed update remained.
  auto written = update_config_value(store(), "k", [](const std::optional<std::string>& current) {
    return std::optional<std::string>(current.value_or("") + "+");
  });
  ASSERT_TRUE(written) << "the writer is usable after the failure";
  EXPECT_EQ(*written, "old+");
}

}  // namespace
}  // namespace corvetail::core::testing
