// Storage figures and bulk clean-ups over a real account folder: what is counted where, the
// order of the groups, the vault's media per group, the downloads overview, the progress events
// of a clean-up and the ids handed to the lanes.
#include "app/commands/media/media_cleanup_commands.hpp"
#include "app/commands/media/media_overview_commands.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/partial/partial_meta.hpp"
#include "app/state/media/media_command_state.hpp"
#include "app/state/open_account.hpp"
#include "core/messaging/message_withdrawal.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/vault_files.hpp"
#include "tests/app/commands/media/media_command_fixture.hpp"

namespace corvetail::app {
namespace {

class MediaStorageCommandsTest : public testing::MediaCommandTest {
 protected:
  void group(const std::string& id, const std::string& name) {
    core::Group group;
    group.id = id;
    group.name = name;
    ASSERT_TRUE(core::upsert_group(*store, group));
  }
  void object(const std::string& group_id, char tag, std::size_t bytes) {
    const std::string cid(64, tag);
    store_message(media_message("m-" + group_id + tag, group_id, cid));
    write(media_root() / cid, std::string(bytes, 'x'));
  }
};

TEST_F(MediaStorageCommandsTest, TheBreakdownCountsGroupsLargestFirstAndPrivateChatsOnlyInTotals) {
  group("g1", "Uno");
  group("g2", "Dos");
  group("g3", "Tres");
  group("chat", "Chat");
  core::DirectChatRow chat;
  chat.chat_id = "chat";
  chat.peer = p2p::PeerId::random().to_bytes();
  ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  object("g1", 'a', 10);
  object("g2", 'b', 30);
  object("g2", 'a', 10);  // the same object in two groups counts in both
  store_message(media_message("m-missing", "g3", std::string(64, 'z')));
  object("chat", 'c', 5);
  EXPECT_EQ(answer_json(get_media_storage_breakdown),
            (nlohmann::json{{"total_bytes", 55},
                            {"total_files", 4},
                            {"total_groups", 2},
                            {"groups",
                             {{{"id", "g2"}, {"name", "Dos"}, {"bytes", 40}, {"file_count", 2}},
                              {{"id", "g1"}, {"name", "Uno"}, {"bytes", 10}, {"file_count", 1}}}}}));
}

TEST_F(MediaStorageCommandsTest, TheOverviewListsRunningDownloadsAndPartialsButNoHeads) {
  EXPECT_EQ(*call(get_downloads_overview),
            R"({"active":[],"express_queued":0,"background_queued":0,"partials":[],"prefetch_enabled":true})");
  env.state.active_downloads->set(std::string(64, 'a'), RunningDownload{"express", "video/mp4", 10, 100});
  write(media_root() / (std::string(64, 'a') + ".part"), "0123456789");
  write(media_root() / (std::string(64, 'h') + ".part"), "01");
  downloads::PartialMeta head{2, "video/mp4", 0, std::nullopt, std::nullopt, std::nullopt, true};
  write(media_root() / (std::string(64, 'h') + ".partmeta"), downloads::write_partial_meta(head));
  env.state.media_commands->prefetch_enabled.store(false);
  const auto overview = answer_json(get_downloads_overview);
  EXPECT_EQ(overview["active"].size(), 1u);
  ASSERT_EQ(overview["partials"].size(), 1u) << "the head-only download is left out";
  EXPECT_EQ(overview["partials"][0]["cid"], std::string(64, 'a'));
  EXPECT_EQ(overview["partials"][0]["total_size"], 10) << "no side record: the file's length";
  EXPECT_EQ(overview["partials"][0]["is_active"], true);
  EXPECT_EQ(overview["prefetch_enabled"], false);
}

TEST_F(MediaStorageCommandsTest, DeletingAGroupsMediaReportsEveryTwentyFifthAndKeepsTheMessages) {
  group("g1", "Uno");
  for (int i = 0; i < 60; ++i) {
    const std::string cid = std::string(62, 'a') + (i < 10 ? "0" : "") + std::to_string(i);
    store_message(media_message("m" + std::to_string(i), "g1", cid));
    write(media_root() / cid, "12345");
  }
  store_message(media_message("m-missing", "g1", std::string(64, 'f')));
  write(media_root() / (std::string(64, 'f') + ".part"), "partial");
  EXPECT_EQ(*call(delete_group_media, {{"groupId", "g1"}}), "60");
  EXPECT_EQ(events->payloads("storage-cleaning-progress"),
            (std::vector<std::string>{R"({"deleted":0,"total":61,"freed_bytes":0,"group_done":null})",
                                      R"({"deleted":25,"total":61,"freed_bytes":125,"group_done":null})",
                                      R"({"deleted":50,"total":61,"freed_bytes":250,"group_done":null})",
                                      R"({"deleted":60,"total":61,"freed_bytes":300,"group_done":"g1"})"}));
  EXPECT_EQ(events->payloads("media-storage-changed"), std::vector<std::string>{"null"});
  const auto& cancels = *env.state.downloads->lanes.cancel_requests;
  EXPECT_TRUE(cancels.contains(std::string(64, 'f'))) << "the group's partial download is cancelled";
  EXPECT_EQ(cancels.snapshot().size(), 1u) << "only the group's partial download goes to the lanes";
  EXPECT_EQ(*call(delete_group_media, {{"groupId", "g1"}}), "0") << "the messages stay, the files are gone";
}

TEST_F(MediaStorageCommandsTest, DiscardingNothingAnswersZeroSilently) {
  EXPECT_EQ(*call(discard_media_downloads, {{"cids", nlohmann::json::array()}}), "0");
  EXPECT_EQ(*call(purge_all_partials), "0");
  EXPECT_TRUE(events->events().empty());
  write(media_root() / (std::string(64, 'p') + ".partmeta"), "{}");
  EXPECT_EQ(*call(purge_all_partials), "0") << "the lanes free the bytes; none run here";
  EXPECT_EQ(events->payloads("media-storage-changed").size(), 1u);
}

TEST_F(MediaStorageCommandsTest, DeletingAllMediaCountsEveryGroupButReportsOnlyThePublicOnesWithMedia) {
  core::DirectChatRow chat;
  chat.chat_id = "chat";
  chat.peer = p2p::PeerId::random().to_bytes();
  group("chat", "Chat");
  ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  group("g1", "Uno");
  group("g2", "Dos");
  group("g3", "Tres");
  object("chat", 'd', 5);
  object("g1", 'a', 10);
  object("g1", 'b', 20);
  object("g2", 'b', 20);  // the same object: deleted with the first group that carries it
  object("g2", 'c', 30);
  store_message(media_message("m-missing", "g2", std::string(64, 'z')));
  const std::string partial(64, 'e');
  write(media_root() / (partial + ".part"), "half");
  write(media_root() / (partial + ".partmeta"), "{}");

  EXPECT_EQ(*call(delete_all_media), "4");
  EXPECT_EQ(events->payloads("storage-cleaning-progress"),
            (std::vector<std::string>{R"({"deleted":0,"total":6,"freed_bytes":0,"group_done":null})",
                                      R"({"deleted":3,"total":6,"freed_bytes":35,"group_done":"g1"})",
                                      R"({"deleted":4,"total":6,"freed_bytes":65,"group_done":"g2"})"}))
      << "no line for the private chat nor for the group without media";
  EXPECT_EQ(events->payloads("media-storage-changed"), std::vector<std::string>{"null"});
  for (const char tag : {'a', 'b', 'c', 'd'}) {
    EXPECT_FALSE(std::filesystem::exists(media_root() / std::string(64, tag))) << tag;
  }
  EXPECT_FALSE(std::filesystem::exists(media_root() / (partial + ".part"))) << "a partial nobody downloads goes at once";
  EXPECT_FALSE(std::filesystem::exists(media_root() / (partial + ".partmeta")));
  EXPECT_EQ(core::list_group_media_cids(*store, "g1").value().size(), 2u) << "the messages stay";
  EXPECT_EQ(*call(delete_all_media), "0");
}

TEST_F(MediaStorageCommandsTest, DeletingAllMediaAndTheVaultCountsWaitForTheAccount) {
  CommandEnv starting{AppState(swarm_tx, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts)};
  starting.events = events;
  for (const auto body : {&delete_all_media, &get_media_group_counts}) {
    EXPECT_EQ(testing::drive(body(starting, CommandArgs("test", std::make_shared<const nlohmann::json>()))),
              command_failure(kAccountNotReady));
  }
  EXPECT_TRUE(events->events().empty());
}

TEST_F(MediaStorageCommandsTest, TheVaultIsCountedPerPublicOriginGroupLargestFirst) {
  EXPECT_EQ(*call(get_media_group_counts), "[]");
  group("g1", "Uno");
  group("g2", "Dos");
  group("chat", "Chat");
  core::DirectChatRow chat;
  chat.chat_id = "chat";
  chat.peer = p2p::PeerId::random().to_bytes();
  ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  const auto vault = [&](char tag, const std::string& mime, const std::string& origin) {
    ASSERT_TRUE(core::add_shared_file(*store, std::string(64, tag), "f", mime, 1, origin, false));
  };
  vault('a', "image/jpeg", "g1");
  vault('b', "image/png", "g1");
  vault('c', "application/pdf", "g1");  // not media
  vault('d', "video/mp4", "g2");
  vault('e', "audio/ogg", "g2");
  vault('f', "image/webp", "g2");
  vault('g', "image/jpeg", "chat");
  vault('h', "image/jpeg", "gone");  // a group no longer in the store
  vault('i', "image/jpeg", "");      // brought in by the user
  EXPECT_EQ(answer_json(get_media_group_counts),
            (nlohmann::json{{{"group_id", "g2"}, {"group_name", "Dos"}, {"count", 3}},
                            {{"group_id", "g1"}, {"group_name", "Uno"}, {"count", 2}},
                            {{"group_id", "gone"}, {"group_name", ""}, {"count", 1}}}));
}

}  // namespace
}  // namespace corvetail::app
