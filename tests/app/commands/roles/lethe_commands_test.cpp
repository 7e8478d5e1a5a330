// The Lethe role's switch, capacity and running settings over a real store: what each command
// writes to the settings, what the running settings become and which directory topics the
// switch joins or leaves.
#include "app/commands/roles/lethe_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/runtime/thread_clock.hpp"
#include "app/startup/startup_settings.hpp"
#include "app/state/open_account.hpp"
#include "core/media/lethe_auto_shards.hpp"
#include "core/media/lethe_roots.hpp"
#include "core/media/lethe_shards.hpp"
#include "tests/app/commands/roles/role_command_fixture.hpp"

namespace corvetail::app {
namespace {

using nlohmann::json;

// Adds a way to fill the registry of known Lethe nodes, the input that decides how narrow an
// automatic shard gets. With an empty registry the commands choose 0 bits.
class LetheCommandsTest : public testing::RoleCommandTest {
 protected:
  /// Lethe nodes enough for the automatic shard to narrow (48 are needed for 4 bits).
  void know_lethe_nodes(std::size_t count) {
    // The registry counts in seconds while the clock gives milliseconds. Entries are stamped with
    // the present, since the commands choose a shard at the real current time.
    const auto now = static_cast<std::int64_t>(unix_millis_now() / 1000);
    env.state.discovery.lethe_registry->use([&](swarm_task::LetheRegistry& registry) {
      for (std::size_t i = 0; i < count; ++i) {
        auto entry = swarm_task::lethe_entry_from_identify(p2p::PeerId::random(), {}, now);
        entry.capacity_gb = 1;
        registry.upsert(entry, static_cast<std::uint64_t>(now));
      }
    });
  }

  // Copies the entries out inside the callback, so a test can compute its expected shard from the
  // very peers the command will see.
  std::vector<core::LethePeer> known_peers() {
    std::vector<core::LethePeer> peers;
    env.state.discovery.lethe_registry->use(
        [&](swarm_task::LetheRegistry& registry) { peers = registry.entries(); });
    return peers;
  }
};

TEST_F(LetheCommandsTest, CapacityIsZeroOrBetweenTenAndTenThousand) {
  struct Case {
    std::uint64_t capacity;
    bool accepted;
  };
  // The cases touch both ends of the range from each side. The last one, 4,294,967,306, is 2^32 +
  // 10: cut down to 32 bits it would become 10 and be accepted, so the range has to be checked on
  // the full 64-bit number.
  for (const auto& c : {Case{0, true}, Case{1, false}, Case{9, false}, Case{10, true}, Case{10'000, true},
                        Case{10'001, false}, Case{4'294'967'306, false}}) {
    SCOPED_TRACE(c.capacity);
    // Taken anew for each case because accepted capacities stay in place for the next one. After
    // 10,000 is accepted, the refused 10,001 must leave 10,000 both in the running settings and in
    // the store.
    const auto before = env.state.lethe.settings->get();
    const auto stored_before = setting("lethe:capacity_gb");
    auto answer = call(set_lethe_capacity_gb, {{"capacityGb", c.capacity}});
    if (!c.accepted) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), "capacity_gb must be 0 (ilimitado) o en [10, 10000]");
      EXPECT_EQ(env.state.lethe.settings->get(), before);
      EXPECT_EQ(setting("lethe:capacity_gb"), stored_before);
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "null");
    EXPECT_EQ(setting("lethe:capacity_gb"), std::to_string(c.capacity));
    EXPECT_EQ(env.state.lethe.settings->get().capacity_gb, c.capacity);
  }
  EXPECT_FALSE(call(set_lethe_capacity_gb, {{"capacityGb", -10}})) << "a negative capacity is no unsigned number";
}

TEST_F(LetheCommandsTest, CapacityRechoosesTheShardWhetherTheRoleIsOnOrOff) {
  // Starts from the stored defaults, an 8-bit shard, so that the 0 bits expected after the next
  // command can come only from a new choice.
  env.state.lethe.settings->set(load_lethe_config(*store, device_peer));
  ASSERT_EQ(env.state.lethe.settings->get().shard_bits, 8);

  ASSERT_TRUE(call(set_lethe_capacity_gb, {{"capacityGb", 0u}}));
  EXPECT_EQ(setting("lethe:shard_bits"), "0") << "no capacity makes no choice";
  EXPECT_EQ(setting("lethe:shard_prefixes"), "[]");
  auto running = env.state.lethe.settings->get();
  EXPECT_EQ(running.shard_bits, 0);
  EXPECT_TRUE(running.shard_prefixes.empty());

  know_lethe_nodes(60);
  // Computed with the same function and the same peers the command uses, so the test checks that
  // the command passes on the device, the new capacity and the registry, not how the choice itself
  // works.
  const auto expected = core::choose_auto_shards(device_peer, 10'000, {}, known_peers());
  // With 0 bits expected, the checks below would also pass on the state left by the previous
  // command, and a capacity that rechose nothing would go unnoticed.
  ASSERT_NE(expected.shard_bits, 0) << "the fixture must make the shard narrow";
  ASSERT_TRUE(call(set_lethe_capacity_gb, {{"capacityGb", 10'000u}}));
  running = env.state.lethe.settings->get();
  EXPECT_FALSE(running.enabled) << "the capacity leaves the switch alone";
  // A capacity change does not stamp the settings. Switching the role does, as the switching test
  // checks.
  EXPECT_EQ(running.updated_at, 0u);
  EXPECT_EQ(running.shard_bits, expected.shard_bits);
  EXPECT_EQ(running.shard_prefixes, expected.prefixes);
  EXPECT_EQ(setting("lethe:shard_bits"), std::to_string(expected.shard_bits));
  EXPECT_EQ(json::parse(*setting("lethe:shard_prefixes")), json(expected.prefixes));
}

// Other nodes look for a fragment in the shard of the node that signed for it: the device.
TEST_F(LetheCommandsTest, BothCommandsChooseTheShardOfTheDeviceNotOfTheAccount) {
  know_lethe_nodes(60);
  // The expectation is for 50 GB. The switch is given no capacity, so it must reach the same shard
  // from the settings it finds as the capacity command does when told 50.
  const auto expected = core::choose_auto_shards(device_peer, 50, {}, known_peers());
  ASSERT_NE(expected.shard_bits, 0) << "the fixture must make the shard narrow";
  struct Case {
    const char* name;
    CommandBody command;
    nlohmann::json args;
  };
  const Case cases[] = {{"switch", toggle_lethe, {{"enabled", true}}},
                        {"capacity", set_lethe_capacity_gb, {{"capacityGb", 50u}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the running settings between cases; otherwise the second command could pass on the
    // shard chosen by the first.
    env.state.lethe.settings->set({});
    ASSERT_TRUE(call(c.command, c.args));
    const auto running = env.state.lethe.settings->get();
    ASSERT_EQ(running.shard_bits, expected.shard_bits);
    ASSERT_FALSE(running.shard_prefixes.empty());
    // The first prefix must be that of the device's own id, and the check after it rules out the
    // account's id, which would be an easy mix-up because both are peer ids at hand in the state.
    EXPECT_EQ(running.shard_prefixes.front(), core::shard_prefix_of(device_peer.to_bytes(), expected.shard_bits));
    EXPECT_NE(running.shard_prefixes.front(), core::shard_prefix_of(own_peer.to_bytes(), expected.shard_bits));
  }

  // Without a node there is no device id to choose a shard for. Both commands have to refuse, even
  // though the earlier loop left valid settings behind.
  env.state.lethe.node.reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer) << "no shard is chosen before the node has its key";
    EXPECT_EQ(answer.error(), kAccountNotReady);
  }
}

TEST_F(LetheCommandsTest, ConfigOnAFreshAccountIsTheOwnEightBitShardAtFiftyGigabytes) {
  env.state.lethe.settings->set(load_lethe_config(*store, device_peer));
  const auto own_prefix = core::shard_prefix_of(device_peer.to_bytes(), 8);
  // Each hex digit covers 4 bits, so an 8-bit shard is named by two characters.
  ASSERT_EQ(own_prefix.size(), 2u);
  // Compares the raw text, which fixes the order of the keys and the number format as well as the
  // values.
  EXPECT_EQ(call(get_lethe_config_cmd).value(),
            R"({"enabled":false,"capacity_gb":50,"shard_prefixes":[")" + own_prefix + R"("],"shard_bits":8,"updated_at":0})");
}

TEST_F(LetheCommandsTest, StatsCountTheFragmentRowsTheHitsOfTodayAndTheShareOfTheNetwork) {
  const auto fresh = nlohmann::ordered_json::parse(call(get_lethe_stats).value());
  std::vector<std::string> keys;
  for (const auto& [key, value] : fresh.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "capacity_gb", "used_bytes", "used_gb", "fragments_count",
                                            "hits_served_today", "shard_prefixes", "shard_bits", "coverage_fraction",
                                            "coverage_label"}));
  EXPECT_EQ(fresh["used_bytes"], 0);
  EXPECT_EQ(fresh["used_gb"], 0.0);
  EXPECT_EQ(fresh["fragments_count"], 0);
  EXPECT_EQ(fresh["hits_served_today"], 0);
  EXPECT_EQ(fresh["coverage_label"], "toda la red");
  // With 0 shard bits the share is 1 / 2^0, the whole network.
  EXPECT_EQ(fresh["coverage_fraction"], 1.0);

  constexpr std::int64_t kGib = std::int64_t{1} << 30;
  // One fragment of 1 GiB and one of half a GiB give used_gb 1.5, so the figure divides by 2^30
  // and not by 10^9.
  ASSERT_TRUE(core::insert_lethe_fragment(*store, std::string(64, 'a'), "video/mp4", kGib, "a", 4));
  ASSERT_TRUE(core::insert_lethe_fragment(*store, std::string(64, 'b'), "image/jpeg", kGib / 2, "b", 4));
  // One prefix of 12 bits covers 1 / 2^12 = 1/4096 of the network. That is a power of two, which a
  // double holds exactly, so it can be compared with EXPECT_EQ. The two fragments were stored
  // under 4-bit prefixes and are still counted: the totals cover the rows, whatever shard is
  // running.
  env.state.lethe.settings->set({.enabled = true, .shard_bits = 12, .shard_prefixes = {"abc"}, .capacity_gb = 20});
  for (int i = 0; i < 3; ++i) env.state.lethe.hits_today->note_served();
  const auto figures = answer_json(get_lethe_stats);
  EXPECT_EQ(figures["enabled"], true);
  EXPECT_EQ(figures["capacity_gb"], 20);
  EXPECT_EQ(figures["used_bytes"], kGib + kGib / 2);
  EXPECT_EQ(figures["used_gb"], 1.5);
  EXPECT_EQ(figures["fragments_count"], 2);
  EXPECT_EQ(figures["hits_served_today"], 3);
  EXPECT_EQ(figures["shard_prefixes"], nlohmann::json::array({"abc"}));
  EXPECT_EQ(figures["coverage_label"], "1/4096");
  EXPECT_EQ(figures["coverage_fraction"], 1.0 / 4096);

  // Without the table the figures must become an error naming it, not zeros that would read as an
  // empty node.
  ASSERT_TRUE(store->lock_writer()->exec("DROP TABLE lethe_fragments"));
  auto unreadable = call(get_lethe_stats);
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().find("lethe_fragments"), std::string::npos) << unreadable.error();
}

TEST_F(LetheCommandsTest, SwitchingOnStoresTheRoleAndCopiesTheDirectoryGroupsItDidNotHave) {
  // "mine" is both an own group and a directory group, so switching on must neither join its topic
  // again nor copy it. Of the three directory groups, d1 and d2 are joined, and the own groups go
  // from one to three.
  add_own_group("mine");
  add_directory_group("mine");
  add_directory_group("d1");
  add_directory_group("d2");
  // Loads the 8-bit default first, so the 0 bits expected after the switch show that switching on
  // chooses the shard again.
  env.state.lethe.settings->set(load_lethe_config(*store, device_peer));
  // Read before the command and in seconds, like updated_at, so the stamp can be equal to it but
  // not smaller.
  const auto before = unix_millis_now() / 1000;

  auto answer = call(toggle_lethe, {{"enabled", true}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "null");
  EXPECT_EQ(setting("lethe:enabled"), "true");
  const auto running = env.state.lethe.settings->get();
  EXPECT_TRUE(running.enabled);
  EXPECT_GE(running.updated_at, before);
  EXPECT_EQ(setting("lethe:updated_at"), std::to_string(running.updated_at));
  EXPECT_EQ(running.shard_bits, 0) << "fewer than three Lethe nodes known";
  EXPECT_TRUE(running.shard_prefixes.empty());
  EXPECT_EQ(setting("lethe:shard_prefixes"), "[]");
  const auto moves = topic_moves();
  EXPECT_EQ(moves.joined, (std::vector{testing::topic("d1"), testing::topic("d2")}));
  EXPECT_TRUE(moves.left.empty());
  EXPECT_EQ(moves.lethe_passes, 1) << "the first scan and sync start at once";
  EXPECT_EQ(own_group_ids().size(), 3u);

  // The copied groups are own groups now: switching off leaves none of their topics.
  ASSERT_TRUE(call(toggle_lethe, {{"enabled", false}}));
  EXPECT_EQ(setting("lethe:enabled"), "false");
  EXPECT_FALSE(env.state.lethe.settings->get().enabled);
  EXPECT_EQ(running.shard_bits, env.state.lethe.settings->get().shard_bits) << "switching off keeps the shard";
  // The first reading showed one pass and two joins. This one must show no pass and no departure,
  // so it covers what happened since that reading.
  const auto off = topic_moves();
  EXPECT_TRUE(off.left.empty());
  EXPECT_EQ(off.lethe_passes, 0);
  EXPECT_EQ(own_group_ids().size(), 3u);
}

TEST_F(LetheCommandsTest, SwitchingOffLeavesTheDirectoryUnlessTheNerveRoleFollowsIt) {
  add_directory_group("d1");
  struct Case {
    const char* name;
    NerveRole nerve;
    bool leaves;
  };
  // The Nerve role keeps the directory topics when it is on and its scope is "all". On with
  // "my_groups" it does not follow the directory, so the topics are left just as with the role
  // off.
  for (const auto& c : {Case{"no Nerve role", {false, "all"}, true}, Case{"Nerve role on", {true, "all"}, false},
                        Case{"Nerve role on another scope", {true, "my_groups"}, true}}) {
    SCOPED_TRACE(c.name);
    env.state.nerve_role->set(c.nerve);
    auto answer = call(toggle_lethe, {{"enabled", false}});
    ASSERT_TRUE(answer) << answer.error();
    const auto moves = topic_moves();
    EXPECT_EQ(moves.left, c.leaves ? std::vector{testing::topic("d1")} : std::vector<std::string>{});
    EXPECT_TRUE(moves.joined.empty());
  }
  EXPECT_TRUE(own_group_ids().empty()) << "switching off copies nothing";
}

TEST_F(LetheCommandsTest, AStoreThatCannotWriteRefusesTheSwitchWithItsText) {
  // The trigger aborts each insert into config with a known text, which makes the very first
  // setting fail to be written and lets the test look for that text in the answer.
  ASSERT_TRUE(store->lock_writer()->exec("CREATE TRIGGER no_config BEFORE INSERT ON config BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
  const auto before = env.state.lethe.settings->get();
  auto answer = call(toggle_lethe, {{"enabled", true}});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("disco lleno"), std::string::npos) << answer.error();
  // The running settings must not get ahead of the store: if they changed before a failed write,
  // the role would be on now and off after a restart.
  EXPECT_EQ(env.state.lethe.settings->get(), before);
  EXPECT_TRUE(topic_moves().joined.empty());
}

TEST_F(LetheCommandsTest, SetThenMigrateMovesTheFragmentsOfTheReplacedFolder) {
  // Installed before a folder is chosen, because it is the installed root that gets remembered as
  // replaced, and the migration has to find the fragment in it.
  core::set_lethe_root(account_folder / "lethe");
  const std::string cid(64, 'a');
  const auto old_fragment = core::lethe_fragment_path(account_folder / "lethe", cid);
  std::filesystem::create_directories(old_fragment.parent_path());
  std::ofstream(old_fragment, std::ios::binary) << "bytes";
  const auto chosen = account_folder / "elegida";

  ASSERT_EQ(call(set_lethe_path_cmd, {{"path", chosen.string()}}), null_answer());
  EXPECT_EQ(answer_json(get_lethe_path_cmd)["resolved_root"], chosen.string());
  // One file moved, since this fragment was written without a side file.
  EXPECT_EQ(answer_json(migrate_lethe), json::parse(R"({"moved": 1, "skipped": 0, "errors": 0})"));
  EXPECT_TRUE(std::filesystem::exists(core::lethe_fragment_path(chosen, cid)));
  EXPECT_FALSE(std::filesystem::exists(old_fragment));
  ASSERT_EQ(call(reset_lethe_path_cmd), null_answer());
  EXPECT_EQ(setting("lethe:custom_path"), "");
  // The roots are state of the whole process, not of the fixture. Left in place, they would send
  // later tests to a folder that no longer belongs to them.
  core::set_lethe_root(std::nullopt);
  for (const auto& root : core::replaced_lethe_roots()) core::forget_replaced_lethe_root(root);
}

}  // namespace
}  // namespace corvetail::app
