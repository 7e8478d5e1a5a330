// The backup tray's queue over a real store: one sent piece per row of the status table
// (confirmed and recent, confirmed long ago with or without its file here, fully or nearly on
// disk with or without a fresh push, empty, freed, not looked at yet with or without its file),
// the push marks it drops, the group names and the order of the statuses; the Baúl's own files
// from no group take the same statuses, once each, and nobody else's file nor a manifest does.
#include "app/commands/roles/backup_queue.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "app/commands/roles/lethe_commands.hpp"
#include "core/store/groups.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/vault_files.hpp"
#include "core/store/messages_insert.hpp"
#include "tests/app/commands/roles/role_command_fixture.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

// Runs the queue command against the role fixture's store with a clock the test moves by hand, so
// an age such as 25 s is exact and no row depends on real time.
class BackupQueueTest : public testing::RoleCommandTest {
 protected:
  void SetUp() override {
    RoleCommandTest::SetUp();
    timers = std::static_pointer_cast<p2p::ManualTimerSource>(env.state.timers);
    timers->advance(1h);  // room before now for the marks the rows set
  }
  // Stores a message as if this account had sent it. The sender is own_peer, and the message id
  // comes from the cid, so two rows with different cids never clash in the table. The file name is
  // the cid plus ".mp4", which the tests use later to tell whether an item was built from the
  // message. A failed insert ends this helper but not the calling test.
  void sent(const std::string& cid, std::int64_t size, const std::string& group = "g1") {
    auto message = core::testing::text_message(group, "m-" + cid, 0, 1);
    message.sender_peer_id = own_peer.to_bytes();
    message.media_cid = cid;
    message.media_type = "video/mp4";
    message.media_filename = cid + ".mp4";
    message.media_size = size;
    ASSERT_TRUE(core::insert_message(*store, message));
  }
  // The same object as env.state.timers, seen as its manual type: moving it moves the time the
  // command under test reads.
  std::shared_ptr<p2p::ManualTimerSource> timers;
};

TEST_F(BackupQueueTest, EachSentPieceTakesTheStatusOfWhatTheBackupKnowsOfIt) {
  core::Group group;
  group.id = "g1";
  group.name = "Familia";
  ASSERT_TRUE(core::upsert_group(*store, group));
  const auto now = timers->now();
  auto& cells = env.state.replication;
  // Marks a piece that was looked for and not found. With it on_disk has three meanings: no value
  // is never looked at, kMissing is looked at and gone, and any other number is the bytes found,
  // zero included.
  constexpr auto kMissing = std::numeric_limits<std::uint64_t>::max();
  struct Row {
    std::string cid;
    std::int64_t size;
    std::uint32_t holders;
    std::optional<p2p::Duration> confirmed_ago;
    std::optional<std::uint64_t> on_disk;  // the presence's reading: bytes, kMissing, none when never looked at
    std::optional<std::uint64_t> file;     // bytes of a file in the media folder, when there is one
    std::optional<p2p::Duration> pushed_ago;
    std::string group;
    std::string status;  // empty: left out
    std::uint32_t replicas;
  };
  // The rows sit on both sides of each limit. Of 10,000,000 bytes, 9,800,000 are 98 % and count as
  // being here, while 9,799,999 do not. A confirmation 5 s old still shows as done and one 25 s
  // old drops the piece from the list. A push 10 s old means copying and one 30 s old does not,
  // yet an event 19 s old keeps its piece copying beside such an old push. An empty piece needs at
  // least one byte on disk.
  const Row rows[] = {
      {"done-two", 100, 2, 5s, 100, std::nullopt, std::nullopt, "g1", "done", 2},
      {"done-long-ago", 100, 1, 25s, 100, std::nullopt, std::nullopt, "g1", "", 0},
      {"held-and-freed", 100, 1, 25s, kMissing, std::nullopt, std::nullopt, "g1", "", 0},
      {"held-not-looked-at", 100, 1, 25s, std::nullopt, std::nullopt, std::nullopt, "g1", "", 0},
      {"copying-near", 10'000'000, 0, std::nullopt, 9'800'000, std::nullopt, 10s, "g1", "copying", 0},
      {"short-by-one", 10'000'000, 0, std::nullopt, 9'799'999, std::nullopt, 10s, "g1", "absent", 0},
      {"old-mark", 500, 0, std::nullopt, 500, std::nullopt, 30s, "g1", "pending", 0},
      {"old-mark-recent-event", 500, 0, 19s, 500, std::nullopt, 30s, "g1", "copying", 0},
      {"empty-one-byte", 0, 0, std::nullopt, 1, std::nullopt, std::nullopt, "g1", "pending", 0},
      {"empty-no-bytes", 0, 0, std::nullopt, 0, std::nullopt, std::nullopt, "g1", "absent", 0},
      {"freed", 500, 0, std::nullopt, kMissing, std::nullopt, 1s, "g1", "absent", 0},
      {"not-looked-at", 500, 0, std::nullopt, std::nullopt, std::nullopt, 1s, "g1", "absent", 0},
      {"not-looked-at-here", 500, 0, std::nullopt, std::nullopt, 500, std::nullopt, "g1", "pending", 0},
      {"unknown-group", 500, 0, std::nullopt, 500, std::nullopt, std::nullopt, "g-gone", "pending", 0},
  };
  for (const auto& row : rows) {
    sent(row.cid, row.size, row.group);
    // Each holder is a new random peer, so the number of pairs inserted is the replica count the
    // item must report.
    for (std::uint32_t i = 0; i < row.holders; ++i) env.state.confirmed_copies->insert(p2p::PeerId::random(), row.cid);
    if (row.confirmed_ago) cells.recent_backup_events->note(row.cid, now - *row.confirmed_ago);
    // An on_disk without a value compares unequal to kMissing, so such a row passes both this test
    // and the next one and leaves no presence note at all.
    if (row.on_disk == kMissing) cells.presence->note_missing(row.cid, now);
    if (row.on_disk && row.on_disk != kMissing) cells.presence->note_found(row.cid, *row.on_disk, now);
    // Writes a real file without telling the presence about it. For "not-looked-at-here" the queue
    // can reach pending only by looking on disk itself, which line by line is what separates it
    // from "not-looked-at".
    if (row.file) {
      std::filesystem::create_directories(account_folder / "media");
      std::ofstream(account_folder / "media" / row.cid, std::ios::binary) << std::string(*row.file, 'x');
    }
    if (row.pushed_ago) cells.push_started_at->note(row.cid, now - *row.pushed_ago);
  }

  // One call answers for all the rows together. It also has side effects, dropped push marks and
  // new presence notes, so the checks on cells below are valid only after it.
  const auto queue = answer_json(get_backup_queue);
  ASSERT_TRUE(queue.is_array());
  // The map finds an item by cid but loses the order of the answer, so the statuses are collected
  // beside it in the order they came.
  std::map<std::string, nlohmann::json> listed;
  std::vector<std::string> statuses;
  for (const auto& item : queue) {
    listed[item["cid"]] = item;
    statuses.push_back(item["status"]);
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cid);
    if (row.status.empty()) {
      EXPECT_FALSE(listed.contains(row.cid));
      continue;
    }
    ASSERT_TRUE(listed.contains(row.cid));
    const auto& item = listed[row.cid];
    EXPECT_EQ(item["status"], row.status);
    EXPECT_EQ(item["replicas"], row.replicas);
    EXPECT_EQ(item["size"], row.size);
    EXPECT_EQ(item["filename"], row.cid + ".mp4");
    EXPECT_EQ(item["mime"], "video/mp4");
    EXPECT_EQ(item["group_id"], row.group);
    // A group missing from the store does not hide the piece: "g-gone" keeps its id in the item
    // and gets an empty name.
    EXPECT_EQ(item["group_name"], row.group == "g1" ? "Familia" : "");
  }
  // Compares neighbours by rank alone, so pieces of equal status may come in any order. Whatever
  // is not copying, pending or done ranks 3, the place of absent.
  EXPECT_TRUE(std::is_sorted(statuses.begin(), statuses.end(), [](const std::string& a, const std::string& b) {
    const auto rank = [](const std::string& s) { return s == "copying" ? 0 : s == "pending" ? 1 : s == "done" ? 2 : 3; };
    return rank(a) < rank(b);
  })) << queue.dump();
  EXPECT_FALSE(cells.push_started_at->started("old-mark")) << "a mark 30 s old is dropped";
  EXPECT_TRUE(cells.push_started_at->started("copying-near"));
  EXPECT_TRUE(cells.presence->last_check("not-looked-at")) << "what the queue looked for on disk is noted";
  EXPECT_TRUE(cells.presence->found("not-looked-at-here"));
  EXPECT_FALSE(cells.presence->last_check("held-not-looked-at")) << "a held piece is not looked for";

  // Parsed again as ordered_json because the plain json type sorts its keys by name, which would
  // hide the order the command wrote them in.
  const auto keys = nlohmann::ordered_json::parse(call(get_backup_queue).value()).front();
  std::vector<std::string> names;
  for (const auto& [key, value] : keys.items()) names.push_back(key);
  EXPECT_EQ(names, (std::vector<std::string>{"cid", "filename", "mime", "size", "group_id", "group_name", "replicas",
                                             "status"}));
}

// A photo brought into the Baúl from no group is the user's own as much as one sent: with no
// Lethe node holding it, the tray must list it, or it reads as safe.
TEST_F(BackupQueueTest, TheBaulsOwnFilesTakeTheirStatusAsSentOnesDo) {
  core::Group group;
  group.id = "g1";
  group.name = "Familia";
  ASSERT_TRUE(core::upsert_group(*store, group));
  const auto now = timers->now();
  auto& cells = env.state.replication;
  struct Row {
    std::string cid;
    std::string mime;
    std::string origin;  // the vault row's origin group
    bool own;
    bool sealed;
    bool sent;  // a message of the user's names it too
    std::uint32_t holders;
    std::optional<p2p::Duration> confirmed_ago;
    bool on_disk;
    std::optional<p2p::Duration> pushed_ago;
    std::string status;  // empty: left out
    std::string group;   // the item's group
  };
  // Most rows change one thing from "dropped". The sealed and the plain file both expect pending,
  // so having a media key must not matter. A JSON file, a file with an origin group and a file
  // that is not the user's own are left out even though their bytes are here and nobody holds
  // them.
  const Row rows[] = {
      {"dropped", "image/jpeg", "", true, true, false, 0, std::nullopt, true, std::nullopt, "pending", ""},
      {"dropped-plain", "image/png", "", true, false, false, 0, std::nullopt, true, std::nullopt, "pending", ""},
      {"pushing", "video/mp4", "", true, true, false, 0, std::nullopt, true, 5s, "copying", ""},
      {"just-kept", "image/jpeg", "", true, true, false, 1, 5s, true, std::nullopt, "done", ""},
      {"kept-long-ago", "image/jpeg", "", true, true, false, 1, 25s, true, std::nullopt, "", ""},
      {"freed", "image/jpeg", "", true, true, false, 0, std::nullopt, false, std::nullopt, "absent", ""},
      {"a-document", "application/pdf", "", true, true, false, 0, std::nullopt, true, std::nullopt, "pending", ""},
      {"sent-too", "video/mp4", "", true, true, true, 0, std::nullopt, true, std::nullopt, "pending", "g1"},
      {"a-manifest", "application/json", "", true, true, false, 0, std::nullopt, true, std::nullopt, "", ""},
      {"from-a-group", "image/jpeg", "g1", true, true, false, 0, std::nullopt, true, std::nullopt, "", ""},
      {"someone-elses", "image/jpeg", "", false, true, false, 0, std::nullopt, true, std::nullopt, "", ""},
  };
  for (const auto& row : rows) {
    // The vault row is named cid plus ".bin" while a sent message says ".mp4", so the file name in
    // an item shows which of the two it was built from.
    ASSERT_TRUE(core::add_shared_file(*store, row.cid, row.cid + ".bin", row.mime, 500, row.origin, row.own));
    if (row.sealed) {
      ASSERT_TRUE(core::upsert_media_key(*store, row.cid, std::string(64, 'a'), std::string(64, 'b'), 1));
    }
    // Gives the same cid a second source, a message in g1, beside its vault row. The queue must
    // merge them into one item and take the name and the group from the message.
    if (row.sent) sent(row.cid, 500);
    for (std::uint32_t i = 0; i < row.holders; ++i) env.state.confirmed_copies->insert(p2p::PeerId::random(), row.cid);
    if (row.confirmed_ago) cells.recent_backup_events->note(row.cid, now - *row.confirmed_ago);
    if (row.on_disk) {
      cells.presence->note_found(row.cid, 500, now);
    } else {
      cells.presence->note_missing(row.cid, now);
    }
    if (row.pushed_ago) cells.push_started_at->note(row.cid, now - *row.pushed_ago);
  }

  const auto queue = answer_json(get_backup_queue);
  ASSERT_TRUE(queue.is_array());
  std::map<std::string, nlohmann::json> listed;
  for (const auto& item : queue) {
    // Checked before the assignment below, which would silently overwrite the first item and hide
    // a repeated cid.
    EXPECT_FALSE(listed.contains(item["cid"])) << item["cid"] << " listed twice";
    listed[item["cid"]] = item;
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cid);
    if (row.status.empty()) {
      EXPECT_FALSE(listed.contains(row.cid));
      continue;
    }
    ASSERT_TRUE(listed.contains(row.cid));
    const auto& item = listed[row.cid];
    EXPECT_EQ(item["status"], row.status);
    // For "sent-too" this expects "sent-too.mp4", the message's name, and for the other listed
    // rows the vault's, such as "dropped.bin".
    EXPECT_EQ(item["filename"], row.sent ? row.cid + ".mp4" : row.cid + ".bin");
    EXPECT_EQ(item["mime"], row.mime);
    EXPECT_EQ(item["size"], 500);
    EXPECT_EQ(item["group_id"], row.group);
    EXPECT_EQ(item["group_name"], row.group.empty() ? "" : "Familia");
  }
}

TEST_F(BackupQueueTest, NoSentMediaIsAnEmptyQueueAndAnUnreadableStoreItsText) {
  EXPECT_EQ(call(get_backup_queue).value(), "[]");
  // Dropping the table makes the query itself fail. The command must then answer with an error
  // that carries the store's text, not with the "[]" of an account that has sent nothing. The
  // empty case comes first because it needs the table.
  ASSERT_TRUE(store->lock_writer()->exec("DROP TABLE messages"));
  auto answer = call(get_backup_queue);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("messages"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace corvetail::app
