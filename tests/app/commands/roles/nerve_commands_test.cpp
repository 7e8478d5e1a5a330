// The Nerve role's commands over a real store and media folder: the switch's settings and
// topics, the figures, the storage limit as stored and the media count's rules.
#include "app/commands/roles/nerve_commands.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "core/store/settings.hpp"
#include "tests/app/commands/roles/role_command_fixture.hpp"

namespace corvetail::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs the Nerve role's commands on a real account and compares what each leaves behind: stored
// settings, the role held in memory, queued topic moves and the answered text. Groups and files
// are put in place before the command runs, since the answers are computed from them. The media
// count is also tested alone on a temporary folder, without an account.
class NerveCommandsTest : public testing::RoleCommandTest {};

// An output stream does not create missing folders, so the parents are made first; binary mode
// keeps the size on disk equal to the text's length, which the byte counts rely on.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST_F(NerveCommandsTest, SwitchingOnFollowsTheDirectoryAndOffRejoinsEveryOwnGroup) {
  add_own_group("mine");
  add_directory_group("mine");
  add_directory_group("d1");

  ASSERT_EQ(call(toggle_nerve, {{"enabled", true}}), null_answer());
  EXPECT_EQ(setting("nerve:enabled"), "true");
  EXPECT_EQ(setting("nerve:scope"), "all");
  EXPECT_EQ(env.state.nerve_role->get(), (NerveRole{true, "all"}));
  // Reading the moves empties the queue, so the later call sees just what switching off queued.
  auto moves = topic_moves();
  EXPECT_EQ(moves.joined, std::vector{testing::topic("d1")}) << "an own directory group is already joined";
  // Following the directory copied d1 into the own groups, beside mine; that is why switching off
  // joins two topics.
  EXPECT_EQ(own_group_ids().size(), 2u);

  ASSERT_EQ(call(toggle_nerve, {{"enabled", false}}), null_answer());
  EXPECT_EQ(setting("nerve:enabled"), "false");
  EXPECT_FALSE(env.state.nerve_role->get().enabled);
  moves = topic_moves();
  // The leaves must come in this order, while the joins are checked by number and membership, so
  // their order is free.
  EXPECT_EQ(moves.left, (std::vector{testing::topic("mine"), testing::topic("d1")}));
  EXPECT_EQ(moves.joined.size(), 2u) << "the copied group is an own group now and is joined again";
  for (const auto& id : {"mine", "d1"}) {
    EXPECT_NE(std::find(moves.joined.begin(), moves.joined.end(), testing::topic(id)), moves.joined.end()) << id;
  }
}

TEST_F(NerveCommandsTest, StatsCountTheDirectoryOnlyWhileTheRoleFollowsItWhole) {
  add_own_group("mine");
  add_directory_group("d1");
  add_directory_group("d2");
  // These five bytes show up as media_count 1 while storage_bytes stays 0 in every case: that
  // figure does not include the file's size.
  write_file(account_folder / "media" / "g" / "photo.jpg", "12345");
  struct Case {
    const char* name;
    NerveRole role;
    std::uint64_t groups;
  };
  // Following the whole directory answers its two groups, not three: the own group is not added to
  // them. Otherwise the one own group is the answer, even when the role is on with another scope.
  for (const auto& c : {Case{"off", {false, "all"}, 1}, Case{"on, all", {true, "all"}, 2},
                        Case{"on, another scope", {true, "my_groups"}, 1}}) {
    SCOPED_TRACE(c.name);
    env.state.nerve_role->set(c.role);
    EXPECT_EQ(call(get_nerve_stats).value(), fmt::format(R"({{"enabled":{},"scope":"{}","groups_pinned":{},"messages_stored":0,)"
                                        R"("media_count":1,"storage_bytes":0}})",
                                        c.role.enabled, c.role.scope, c.groups));
  }
}

TEST_F(NerveCommandsTest, MaxStorageIsTheStoredUnsignedNumberElse1024) {
  EXPECT_EQ(call(get_nerve_max_storage), "1024") << "never set";
  struct Case {
    const char* stored;
    const char* answer;
  };
  // The whole text must be a number that fits 64 bits: a space on either side, a minus or a second
  // sign gives the default, and so does 2^64, which is neither wrapped to 0 nor cut to the
  // maximum. One leading plus is accepted, 2^64 - 1 still fits, and a stored 0 is answered as 0,
  // not taken for unset.
  for (const auto& c : {Case{"-5", "1024"}, Case{" 5", "1024"}, Case{"", "1024"}, Case{"18446744073709551616", "1024"},
                        Case{"5 ", "1024"}, Case{"+-5", "1024"}, Case{"+2048", "2048"},
                        Case{"18446744073709551615", "18446744073709551615"}, Case{"0", "0"}}) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(core::set_config(*store, "nerve:max_storage_mb", c.stored));
    EXPECT_EQ(call(get_nerve_max_storage), c.answer);
  }
  ASSERT_EQ(call(set_nerve_max_storage, {{"maxMb", 0u}}), null_answer());
  EXPECT_EQ(setting("nerve:max_storage_mb"), "0");
  ASSERT_EQ(call(set_nerve_max_storage, {{"maxMb", 4096u}}), null_answer());
  EXPECT_EQ(call(get_nerve_max_storage), "4096");
  // A negative limit is an error to the caller, not a number wrapped into a huge limit.
  EXPECT_FALSE(call(set_nerve_max_storage, {{"maxMb", -1}}));
}

TEST(NerveMediaCount, LeavesOutMimeFilesAndLinkedFolders) {
  corvetail::testing::TempFolder home;
  const auto media = home / "media";
  write_file(media / "top.jpg", "abc");
  write_file(media / "sub" / "mime", "image/jpeg");
  write_file(media / "sub" / "clip.mp4", "12345");
  // The link points back at the folder being counted, so following it would count the same files
  // again and could descend without end.
  fs::create_directory_symlink(media, media / "sub" / "loop");
  const auto count = count_media_files(media);
  EXPECT_EQ(count.files, 2u);
  // 3 bytes of top.jpg and 5 of clip.mp4; the 10 bytes in mime are left out of the sum as well as
  // of the file count.
  EXPECT_EQ(count.bytes, 8u);
  // A folder that does not exist counts as empty.
  EXPECT_EQ(count_media_files(home / "missing").files, 0u);
}

TEST_F(NerveCommandsTest, SyncFromNerveAnswersNothingSynced) {
  EXPECT_EQ(call(sync_from_nerve), R"({"synced":0,"errors":[]})");
}

}  // namespace
}  // namespace corvetail::app
