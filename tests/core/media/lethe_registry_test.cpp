// The Lethe registry: freshness at 1,800 s, upserts that never date an entry ahead or let an
// older sighting win, holders in rank order and at most 64, and its file, read whole or not
// at all and replaced without ever being seen torn.
#include "core/media/lethe_registry.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/media/lethe_registry_file.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

// Checks the registry in memory and then its file, with all times set relative to one fixed
// present so that ages are exact. Entries come from peer_seen, go through upsert, pruning or
// holder picking, and are compared as whole values. The file tests use a folder of their own and
// pass through save and load, or write the text by hand to reach the parser with input that save
// would not produce.
constexpr std::uint64_t kNow = 1'700'000'000;

// Each call draws a random id, so two calls never stand for the same peer; a test that wants a
// second sighting copies an entry instead. The default width 0 covers every id without naming a
// prefix.
LethePeer peer_seen(std::uint64_t last_seen, LetheReachability reachability = LetheReachability::Unknown,
                    std::uint32_t used = 0, std::uint8_t bits = 0, std::vector<std::string> prefixes = {}) {
  return LethePeer{p2p::PeerId::random(), std::move(prefixes), bits, 100, used, {"/ip4/127.0.0.1/tcp/4001"},
                   last_seen, reachability};
}

TEST(LetheRegistry, UpsertsKeepPlacesAndNeverDateAhead) {
  LetheRegistry registry;
  auto first = peer_seen(kNow - 100, LetheReachability::Open);
  auto second = peer_seen(kNow - 100);
  registry.upsert(first, kNow);
  registry.upsert(second, kNow);

  auto older = first;
  // One second older than the stored sighting is enough to be ignored, the changed used_gb
  // included.
  older.last_seen = kNow - 101;
  older.used_gb = 9;
  registry.upsert(older, kNow);
  EXPECT_EQ(registry.entries()[0], first) << "an older sighting changes nothing";

  auto same_time = first;
  same_time.used_gb = 7;
  // Only reachability is merged: the other fields come from the new sighting, but Unknown does not
  // overwrite Open.
  same_time.reachability = LetheReachability::Unknown;
  registry.upsert(same_time, kNow);
  ASSERT_EQ(registry.entries().size(), 2u);
  EXPECT_EQ(registry.entries()[0].used_gb, 7u) << "an equal time replaces, in place";
  EXPECT_EQ(registry.entries()[0].reachability, LetheReachability::Open) << "unknown keeps what was known";

  auto ahead = first;
  // The time is cut back to the present, kNow, which is still later than the stored kNow - 100, so
  // the entry is replaced. Without the cut a peer with a fast clock would stay fresh for an hour
  // too long.
  ahead.last_seen = kNow + 3600;
  ahead.reachability = LetheReachability::Closed;
  registry.upsert(ahead, kNow);
  EXPECT_EQ(registry.entries()[0].last_seen, kNow);
  EXPECT_EQ(registry.entries()[0].reachability, LetheReachability::Closed);
  EXPECT_EQ(registry.entries()[1].peer_id, second.peer_id);
}

TEST(LetheRegistry, AnEntryIsFreshForEighteenHundredSeconds) {
  // An age of exactly 1,800 s stays and 1,801 s goes. An entry dated ahead stays too, with its
  // time unchanged: the cut to the present belongs to upsert and not to pruning.
  const auto kept = peer_seen(kNow - 1800), dropped = peer_seen(kNow - 1801), ahead = peer_seen(kNow + 50);
  const auto pruned = prune_lethe_registry(LetheRegistry({kept, dropped, ahead}), kNow);
  EXPECT_EQ(pruned.entries(), (std::vector<LethePeer>{kept, ahead}));
}

TEST(LetheRegistry, HoldersCoverTheIdAndComeInRankOrder) {
  const std::string cid = "a3" + std::string(62, '0');
  // Width 8 compares two hex digits, and A3 matches the id's a3 with case ignored.
  const auto open_small = peer_seen(kNow, LetheReachability::Open, 1, 8, {"A3"});
  const auto unknown_big = peer_seen(kNow, LetheReachability::Unknown, 500);
  const auto open_big = peer_seen(kNow, LetheReachability::Open, 2);
  const auto relay = peer_seen(kNow, LetheReachability::Relay, 900);
  const auto closed = peer_seen(kNow, LetheReachability::Closed, 900);
  const auto other_shard = peer_seen(kNow, LetheReachability::Open, 1, 8, {"b3"});
  // Above width 0 an empty prefix list covers nothing, so this peer is left out, while unknown_big
  // with its empty list at width 0 is picked.
  const auto no_prefixes = peer_seen(kNow, LetheReachability::Open, 1, 8);
  const auto stale = peer_seen(kNow - 1801, LetheReachability::Open, 1);
  auto picked = pick_lethe_holders(
      cid, {closed, unknown_big, relay, open_small, other_shard, no_prefixes, stale, open_big}, kNow);
  // Reachability ranks first, in the order open, unknown, relay, closed; used_gb decides only
  // within a rank, larger first. So open_small with 1 GB comes before unknown_big with 500.
  EXPECT_EQ(picked, (std::vector<LethePeer>{open_big, open_small, unknown_big, relay, closed}));

  std::vector<LethePeer> many;
  // used_gb runs from 0 to 69, so the 64 largest are 69 down to 6 and the entries 0 to 5 fall off
  // the end.
  for (int i = 0; i < 70; ++i) many.push_back(peer_seen(kNow, LetheReachability::Unknown, i));
  picked = pick_lethe_holders(cid, many, kNow);
  ASSERT_EQ(picked.size(), 64u);
  EXPECT_EQ(picked.front(), many[69]);
  EXPECT_EQ(picked.back(), many[6]);
}

class LetheRegistryFile : public ::testing::Test {
 protected:
  // Only builds the name. Nothing in the fixture makes the account folder before write() is
  // called, so a test that saves first leaves that to save_lethe_registry.
  std::filesystem::path path() const { return folder_.path() / "account" / kLetheRegistryFileName; }
  void write(const std::string& text) {
    std::filesystem::create_directories(path().parent_path());
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // a test loads it.
    std::ofstream(path()) << text;
  }
  std::string read() const {
    std::ifstream in(path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  corvetail::testing::TempFolder folder_;
};

TEST_F(LetheRegistryFile, SavedCompactInKeyOrderAndLoadedFresh) {
  const auto kept = peer_seen(kNow - 1800, LetheReachability::Relay, 3, 8, {"ab", "0c"});
  const auto dropped = peer_seen(kNow - 1801);
  ASSERT_TRUE(save_lethe_registry(path(), {kept, dropped}));
  EXPECT_EQ(load_lethe_registry(path(), kNow).entries(), (std::vector<LethePeer>{kept}));
  EXPECT_FALSE(std::filesystem::exists(path().string() + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(path().parent_path() / "lethe_registry.json.tmp"));
  // A space this early would mean the JSON was written with indentation or padding.
  EXPECT_EQ(read().substr(0, 200).find(' '), std::string::npos);
  // The whole text is compared, so a change of key order or spelling shows here. last_seen is
  // 1,700,000,000 - 1,800 = 1,699,998,200.
  EXPECT_EQ(lethe_registry_json({kept}),
            "[{\"peer_id\":\"" + kept.peer_id.to_base58() +
                "\",\"shard_prefixes\":[\"ab\",\"0c\"],\"shard_bits\":8,\"capacity_gb\":100,\"used_gb\":3,"
                "\"multiaddrs\":[\"/ip4/127.0.0.1/tcp/4001\"],\"last_seen\":1699998200,\"reachability\":\"relay\"}]");
  EXPECT_TRUE(load_lethe_registry(path().parent_path() / "missing.json", kNow).entries().empty());
}

TEST_F(LetheRegistryFile, AFileIsReadWholeOrNotAtAll) {
  const std::string peer = p2p::PeerId::random().to_base58();
  // Leaves used_gb out on purpose: each case supplies it, or a faulty one, through the tail.
  auto entry = [&](const std::string& tail) {
    return "{\"peer_id\":\"" + peer +
           "\",\"shard_prefixes\":[],\"shard_bits\":0,\"capacity_gb\":1,\"multiaddrs\":[],\"last_seen\":" +
           std::to_string(kNow) + tail + "}";
  };
  struct Case {
    std::string text;
    std::optional<LetheReachability> loaded;  // none: the registry comes back empty
  };
  // Reachability may be a text or an object with the state as its key, and an unknown key is
  // passed over. A repeated key, text after the array or a number outside 32 bits unsigned refuses
  // the file; 4294967296 is 2^32, one past the largest.
  const std::vector<Case> cases = {
      {"[" + entry(",\"used_gb\":0") + "]", LetheReachability::Unknown},
      {" [ " + entry(",\"used_gb\":0,\"reachability\":{\"open\":null},\"other\":1") + " ] ", LetheReachability::Open},
      {"[" + entry(",\"used_gb\":0,\"reachability\":\"closed\"") + "]", LetheReachability::Closed},
      {"[" + entry("") + "]", std::nullopt},  // no used_gb
      {"[" + entry(",\"used_gb\":0,\"used_gb\":1") + "]", std::nullopt},
      {"[" + entry(",\"used_gb\":4294967296") + "]", std::nullopt},
      {"[" + entry(",\"used_gb\":-1") + "]", std::nullopt},
      {"[" + entry(",\"used_gb\":0,\"reachability\":\"sometimes\"") + "]", std::nullopt},
      {"[" + entry(",\"used_gb\":0") + "]x", std::nullopt},
      {"[" + entry(",\"used_gb\":0") + "," + entry("") + "]", std::nullopt},  // one bad entry spoils all
      {"[{\"peer_id\":\"not-a-peer\"}]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    const auto loaded = load_lethe_registry(path(), kNow);
    if (!c.loaded) {
      EXPECT_TRUE(loaded.entries().empty());
      continue;
    }
    // Must stop the test on failure, since the next line reads entry 0.
    ASSERT_EQ(loaded.entries().size(), 1u);
    EXPECT_EQ(loaded.entries()[0].reachability, *c.loaded);
  }
}

TEST_F(LetheRegistryFile, AFailedSaveLeavesThePreviousFile) {
  const auto before = peer_seen(kNow);
  ASSERT_TRUE(save_lethe_registry(path(), {before}));
  const auto saved = read();
  // The temporary file's name taken by a folder: the write fails before the rename.
  std::filesystem::create_directories(path().parent_path() / "lethe_registry.json.tmp" / "x");
  // The folder in the way is not empty, so neither opening the name as a file nor a plain remove
  // clears it.
  EXPECT_FALSE(save_lethe_registry(path(), {before, peer_seen(kNow)}));
  EXPECT_EQ(read(), saved);
  EXPECT_EQ(load_lethe_registry(path(), kNow).entries(), (std::vector<LethePeer>{before}));
}

}  // namespace
}  // namespace corvetail::core
