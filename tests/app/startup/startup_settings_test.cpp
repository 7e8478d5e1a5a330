/*
 * Writes raw setting texts into a test store, calls the start-up readers and checks the values
 * they make of them. The readers take the store as their source, so a row left by one step is seen
 * by the next. Some tests lean on that, while the table-driven ones delete the rows first. The
 * cases pin down which texts count as on, off, a number or a key, and what a refused text turns
 * into: a default for the Lethe settings, an error for the network key.
 */
#include "app/startup/startup_settings.hpp"

#include "core/store/settings.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::app {
namespace {

class StartupSettingsTest : public core::testing::StoreTest {
 protected:
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(core::set_config(store(), key, value)); }
  // The optional tells an absent key (nullopt) from a stored empty text.
  std::optional<std::string> get(std::string_view key) { return core::testing::ok(core::get_config(store(), key)); }
  static p2p::PeerId own_peer() { return p2p::PeerId::from_str("12D3KooW9pNAk8aiBuGVQtWRdbkLmo5qVL3e2h5UxbN2Nz9ttwiw").value(); }
};

TEST_F(StartupSettingsTest, NerveLegacyScopeTurnsTheRoleOff) {
  set("nerve:enabled", "true");
  set("nerve:scope", "my_groups");
  // The result says whether the role is on. The old scope wins over the stored "true", and the
  // call also writes both rows back, so the next start finds "false" and "all".
  EXPECT_FALSE(apply_nerve_settings(store()));
  EXPECT_EQ(get("nerve:enabled"), "false");
  EXPECT_EQ(get("nerve:scope"), "all");

  set("nerve:enabled", "false");
  set("nerve:scope", "my_groups");
  EXPECT_FALSE(apply_nerve_settings(store()));
  EXPECT_EQ(get("nerve:enabled"), "false");
  EXPECT_EQ(get("nerve:scope"), "all");

  set("nerve:enabled", "true");
  // Scope still holds the "all" written back by the call above, so the enabled text alone decides
  // here.
  EXPECT_TRUE(apply_nerve_settings(store()));
  set("nerve:enabled", "TRUE");
  // The match is exact: "TRUE" does not count as on.
  EXPECT_FALSE(apply_nerve_settings(store()));
}

TEST_F(StartupSettingsTest, LetheConfigTextsAndDefaults) {
  struct Case {
    const char* key;
    const char* value;
    std::function<void(const LetheConfig&)> check;
  };
  // A text that is no number or is out of range gives the default, 50 for capacity and 8 for shard
  // bits. 4294967296 is 2^32, one past what 32 bits hold, so it gives 50. A leading plus is taken
  // for capacity ("+20" gives 20) but refused for shard bits ("+4" gives 8). A prefix list must
  // hold strings: "[1]" falls back to the device's own prefix at 8 bits, "b9".
  const std::vector<Case> cases = {
      {"lethe:capacity_gb", "-5", [](auto& c) { EXPECT_EQ(c.capacity_gb, 50u); }},
      {"lethe:capacity_gb", "abc", [](auto& c) { EXPECT_EQ(c.capacity_gb, 50u); }},
      {"lethe:capacity_gb", "", [](auto& c) { EXPECT_EQ(c.capacity_gb, 50u); }},
      {"lethe:capacity_gb", "+20", [](auto& c) { EXPECT_EQ(c.capacity_gb, 20u); }},
      {"lethe:capacity_gb", "4294967296", [](auto& c) { EXPECT_EQ(c.capacity_gb, 50u); }},
      {"lethe:shard_bits", "6", [](auto& c) { EXPECT_EQ(c.shard_bits, 8u); }},
      {"lethe:shard_bits", "12", [](auto& c) { EXPECT_EQ(c.shard_bits, 12u); }},
      {"lethe:shard_bits", "16", [](auto& c) { EXPECT_EQ(c.shard_bits, 8u); }},
      {"lethe:shard_bits", "0", [](auto& c) { EXPECT_EQ(c.shard_bits, 0u); }},
      {"lethe:shard_bits", "+4", [](auto& c) { EXPECT_EQ(c.shard_bits, 8u); }},
      {"lethe:enabled", "true", [](auto& c) { EXPECT_TRUE(c.enabled); }},
      {"lethe:enabled", "yes", [](auto& c) { EXPECT_FALSE(c.enabled); }},
      {"lethe:updated_at", "18446744073709551615", [](auto& c) { EXPECT_EQ(c.updated_at, UINT64_MAX); }},
      {"lethe:shard_prefixes", "[\"0a\",\"ff\"]",
       [](auto& c) { EXPECT_EQ(c.shard_prefixes, (std::vector<std::string>{"0a", "ff"})); }},
      {"lethe:shard_prefixes", "[1]", [](auto& c) { EXPECT_EQ(c.shard_prefixes, std::vector<std::string>{"b9"}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    // Clears the row of the case before, or a stored shard_bits of 12 would also lengthen the own
    // prefix in a later case.
    ASSERT_TRUE(core::delete_config_prefix(store(), "lethe:"));
    set(c.key, c.value);
    c.check(load_lethe_config(store(), own_peer()));
  }
}

// The own prefix hashes the peer id's byte form, never its text (whose digest begins 5ad):
// tests/data/lethe_shards/vectors.txt gives b95 for this id.
TEST_F(StartupSettingsTest, TheOwnShardPrefixHashesThePeerIdsBytes) {
  // Each hex digit covers 4 bits, so 12 bits keep three digits, "b95", and 8 keep two, "b9". Zero
  // bits give an empty list, not a list with an empty prefix.
  for (const auto& [bits, prefixes] : {std::pair<const char*, std::vector<std::string>>{"0", {}},
                                       {"4", {"b"}},
                                       {"8", {"b9"}},
                                       {"12", {"b95"}}}) {
    ASSERT_TRUE(core::delete_config_prefix(store(), "lethe:"));
    set("lethe:shard_bits", bits);
    EXPECT_EQ(load_lethe_config(store(), own_peer()).shard_prefixes, prefixes) << bits;
  }
}

TEST_F(StartupSettingsTest, SettingFlags) {
  struct Case {
    const char* prefetch;
    const char* filter;
    bool prefetch_on;
    bool filter_on;
  };
  // Both flags are on when absent but read their texts in opposite ways. Prefetch stays on unless
  // told "0" or "false", so "no" leaves it on; the filter needs exactly "true", so "yes" and
  // "TRUE" turn it off.
  const std::vector<Case> cases = {
      {nullptr, nullptr, true, true}, {"0", "yes", false, false}, {"false", "true", false, true},
      {"no", "TRUE", true, false},
  };
  for (const auto& c : cases) {
    // Deleting both rows first lets nullptr stand for an absent setting, whatever the case before
    // stored.
    ASSERT_TRUE(core::delete_config(store(), "media:prefetch_enabled"));
    ASSERT_TRUE(core::delete_config(store(), "moderation:filter_enabled"));
    if (c.prefetch) set("media:prefetch_enabled", c.prefetch);
    if (c.filter) set("moderation:filter_enabled", c.filter);
    const SettingFlags flags = read_setting_flags(store());
    EXPECT_EQ(flags.media_prefetch, c.prefetch_on) << (c.prefetch ? c.prefetch : "absent");
    EXPECT_EQ(flags.moderation_filter, c.filter_on) << (c.filter ? c.filter : "absent");
  }
}

TEST_F(StartupSettingsTest, NetworkKeyFromItsSettingOrTheDefault) {
  auto absent = read_network_key(store());
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->bytes, default_network_key().bytes);
  set(kNetworkKeySetting, std::string(64, 'F'));
  auto stored = read_network_key(store());
  ASSERT_TRUE(stored);
  // Two hex digits make a byte, so 64 of them give 32 bytes, and "FF" reads as 0xff: upper case is
  // accepted.
  EXPECT_EQ(stored->bytes[0], 0xff);
  // 62 and 66 digits are one byte short and one byte long; 64 times 'g' has the right length but
  // no hex digits. A stored empty text is refused too, not taken as absent.
  for (const std::string& bad : {std::string(62, 'a'), std::string(66, 'a'), std::string(64, 'g'), std::string()}) {
    set(kNetworkKeySetting, bad);
    auto refused = read_network_key(store());
    ASSERT_FALSE(refused) << bad;
    // Searching for an empty string finds it at position 0, so the check below would fail for the
    // empty case whatever the message says.
    if (!bad.empty()) {
      EXPECT_EQ(refused.error().message.find(bad), std::string::npos) << "the key stays out of errors";
    }
  }
}

}  // namespace
}  // namespace corvetail::app
