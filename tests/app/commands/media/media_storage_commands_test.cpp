// Storage figures and bulk clean-ups over a real account folder: what each file of the media
// folders counts as and where, the order of the groups, the vault's media per group, the
// downloads overview, the reports of a clean-up, what it keeps of the user's own, the ids handed
// to the lanes, a stop that does not wait for them, and the node's record of the last clean-up.
#include <algorithm>

#include "app/commands/media/media_cleanup_commands.hpp"
#include "app/commands/media/media_overview_commands.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/part_writer/part_writer.hpp"
#include "app/downloads/part_writer/part_writer_registry.hpp"
#include "app/downloads/partial/partial_listing.hpp"
#include "app/downloads/partial/partial_meta.hpp"
#include "app/state/media/media_command_state.hpp"
#include "app/state/open_account.hpp"
#include "core/media/object_names.hpp"
#include "core/store/group_media_objects.hpp"
#include "core/store/groups.hpp"
#include "core/store/kept_from_background.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"
#include "core/store/vault_files.hpp"
#include "tests/app/commands/media/media_command_fixture.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

class MediaStorageCommandsTest : public testing::MediaCommandTest {
 protected:
  void group(const std::string& id, const std::string& name) {
    core::Group group;
    group.id = id;
    group.name = name;
    ASSERT_TRUE(core::upsert_group(*store, group));
  }
  /// A message of `sender` (someone else unless told) in `group` carrying an object of `bytes`.
  void object(const std::string& group_id, char tag, std::size_t bytes, const Bytes& sender = {}) {
    const std::string cid(64, tag);
    auto message = media_message("m-" + group_id + tag, group_id, cid);
    message.sender_peer_id = sender.empty() ? stranger : sender;
    store_message(message);
    write(media_root() / cid, std::string(bytes, 'x'));
  }
  /// A partial download of `cid` with `bytes` written; the space it takes on disk.
  std::uint64_t partial(const std::string& cid, std::size_t bytes) {
    const auto part = core::part_file_path(account_folder, cid);
    write(part, std::string(bytes, 'p'));
    write(fs::path(part) += "meta", "{}");
    return downloads::disk_bytes_of(part);
  }
  CleaningProgress report(const std::string& payload) {
    const auto json = nlohmann::json::parse(payload);
    return {json["deleted"], json["total"], json["freed_bytes"],
            json["group_done"].is_null() ? std::nullopt : std::optional<std::string>(json["group_done"]), json["kept"],
            json["kept_bytes"], json["finished"], json["kept_names"], json["kept_cids"]};
  }
  /// The offer of the storage figures as they stand, as a page takes it from them to clean up.
  std::uint64_t offer() { return answer_json(get_media_storage_breakdown)["offer"].get<std::uint64_t>(); }
  std::vector<CleaningProgress> reports() {
    std::vector<CleaningProgress> read;
    for (const auto& payload : events->payloads("storage-cleaning-progress")) read.push_back(report(payload));
    return read;
  }

  Bytes stranger = p2p::PeerId::random().to_bytes();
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
  object("g2", 'a', 10);  // the same object in two groups counts in both, and once in the totals
  store_message(media_message("m-missing", "g3", std::string(64, 'z')));
  object("chat", 'c', 5);
  auto breakdown = answer_json(get_media_storage_breakdown);
  EXPECT_TRUE(breakdown["offer"].is_number_unsigned());
  breakdown.erase("offer");
  EXPECT_EQ(breakdown,
            (nlohmann::json{{"total_bytes", 45},
                            {"total_files", 3},
                            {"total_groups", 2},
                            {"groups",
                             {{{"id", "g2"}, {"name", "Dos"}, {"bytes", 40}, {"file_count", 2}},
                              {{"id", "g1"}, {"name", "Uno"}, {"bytes", 10}, {"file_count", 1}}}},
                            {"kept_own_files", 0},
                            {"kept_own_bytes", 0},
                            {"kept_own", nlohmann::json::array()},
                            {"other_files", 0},
                            {"other_bytes", 0},
                            {"cleaning", nullptr}}));
}

// Every file of the media folders is counted once, as what a clean-up removes, what it keeps of
// the user's own, or what it leaves; side files, the volume marker and the Lethe folder are not
// this account's media.
TEST_F(MediaStorageCommandsTest, EveryFileOfTheMediaFoldersCountsOnceAsRemovableKeptOrLeft) {
  group("g1", "Uno");
  const std::string video(64, 'v'), piece(64, '1'), thumb(64, 't'), downloading(64, 'w');
  auto clip = media_message("m-video", "g1", video, "video/mp4");
  clip.sender_peer_id = stranger;
  clip.hls_init_cid = piece;
  clip.hls_segment_cids = {std::string(64, '2')};
  clip.thumb_cid = thumb;
  store_message(clip);
  write(media_root() / video, std::string(100, 'x'));
  write(media_root() / (video + ".mime"), "video/mp4");
  write(media_root() / piece, std::string(20, 'x'));
  write(media_root() / std::string(64, '2'), std::string(20, 'x'));
  write(media_root() / "_fragments" / thumb, std::string(3, 'x'));
  auto half = media_message("m-half", "g1", downloading, "video/mp4");
  half.sender_peer_id = stranger;
  store_message(half);
  const auto part_bytes = partial(downloading, 50);
  object("g1", 'o', 7, own_peer.to_bytes());  // the user's own, nobody else known to hold it
  object("g1", 'q', 11, own_peer.to_bytes());
  env.state.confirmed_copies->insert(p2p::PeerId::random(), std::string(64, 'q'));  // a storage node showed a copy
  object("g1", 'r', 13, own_peer.to_bytes());
  env.state.downloads->confirmed_sources->confirm_source(std::string(64, 'r'), p2p::PeerId::random(), false);
  write(media_root() / "_shared" / std::string(64, 's'), std::string(9, 'x'));  // in the vault alone
  write(media_root() / ".corvetail-storage.json", "{}");
  write(media_root() / "lethe" / "ab" / std::string(64, 'l'), std::string(17, 'x'));

  const auto breakdown = answer_json(get_media_storage_breakdown);
  EXPECT_EQ(breakdown["total_files"], 6)
      << "the video, its two pieces, the partial file and the two own files shown elsewhere";
  EXPECT_EQ(breakdown["total_bytes"], 100 + 40 + part_bytes + 11 + 13);
  EXPECT_EQ(breakdown["groups"][0]["file_count"], 6);
  EXPECT_EQ(breakdown["kept_own_files"], 1);
  EXPECT_EQ(breakdown["kept_own_bytes"], 7);
  EXPECT_EQ(breakdown["other_files"], 2) << "the thumbnail and the vault's file";
  EXPECT_EQ(breakdown["other_bytes"], 12);
}

// A download set aside to be taken up again by itself is listed beside the running ones, marked
// waiting with what it waits for, a parked one the program knows nothing of too; its partial
// file is no running download's.
TEST_F(MediaStorageCommandsTest, TheOverviewListsRunningAndWaitingDownloadsAndPartialsButNoHeads) {
  EXPECT_EQ(*call(get_downloads_overview),
            R"({"active":[],"express_queued":0,"background_queued":0,"partials":[],"prefetch_enabled":true})");
  env.state.active_downloads->set(std::string(64, 'a'), RunningDownload{"express", "video/mp4", 10, 100});
  write(media_root() / (std::string(64, 'a') + ".part"), "0123456789");
  env.state.active_downloads->set(std::string(64, 'w'), RunningDownload{"fondo", "video/mp4", 4, 30, true});
  write(media_root() / (std::string(64, 'w') + ".part"), "0123");
  env.state.active_downloads->set(std::string(64, 'p'), RunningDownload{"expreso", "", 0, 0, true, Awaits::Source});
  write(media_root() / (std::string(64, 'h') + ".part"), "01");
  downloads::PartialMeta head{2, "video/mp4", 0, std::nullopt, std::nullopt, std::nullopt, true};
  write(media_root() / (std::string(64, 'h') + ".partmeta"), downloads::write_partial_meta(head));
  env.state.media_commands->prefetch_enabled.store(false);
  const auto overview = answer_json(get_downloads_overview);
  EXPECT_EQ(overview["active"], nlohmann::json::parse(
                                    R"([{"cid":")" + std::string(64, 'a') +
                                    R"(","lane":"express","mime_type":"video/mp4","bytes_received":10,"total_size":100,"waiting":false},)"
                                    R"({"cid":")" + std::string(64, 'p') +
                                    R"(","lane":"expreso","mime_type":"","bytes_received":0,"total_size":0,"waiting":true,"awaits":"source"},)"
                                    R"({"cid":")" + std::string(64, 'w') +
                                    R"(","lane":"fondo","mime_type":"video/mp4","bytes_received":4,"total_size":30,"waiting":true,"awaits":"turn"}])"));
  ASSERT_EQ(overview["partials"].size(), 2u) << "the head-only download is left out";
  std::map<std::string, nlohmann::json> partials;
  for (const auto& partial : overview["partials"]) partials[partial["cid"]] = partial;
  EXPECT_EQ(partials[std::string(64, 'a')]["total_size"], 10) << "no side record: the file's length";
  EXPECT_EQ(partials[std::string(64, 'a')]["is_active"], true);
  EXPECT_EQ(partials[std::string(64, 'w')]["is_active"], false) << "set aside, not running";
  EXPECT_EQ(overview["prefetch_enabled"], false);
}

TEST_F(MediaStorageCommandsTest, DeletingAGroupsMediaReportsEveryTwentyFifthFileAndKeepsTheMessages) {
  env.state.downloads->lanes.kept_from_background->load(store, [](std::function<void()> job) { job(); },
                                                         env.state.timers->now());
  group("g1", "Uno");
  for (int i = 0; i < 60; ++i) {
    const std::string cid = std::string(62, 'a') + (i < 10 ? "0" : "") + std::to_string(i);
    auto message = media_message("m" + std::to_string(i), "g1", cid);
    message.sender_peer_id = stranger;
    store_message(message);
    write(media_root() / cid, "12345");
  }
  auto missing = media_message("m-missing", "g1", std::string(64, 'f'));
  missing.sender_peer_id = stranger;
  store_message(missing);
  const auto part_bytes = partial(std::string(64, 'f'), 7);
  EXPECT_EQ(*call(delete_group_media, {{"groupId", "g1"}, {"offer", offer()}}), "61");
  // The partial file, which no lane holds, goes first.
  EXPECT_EQ(reports(), (std::vector<CleaningProgress>{{0, 61, 0, std::nullopt, 0, 0, false, {}, {}},
                                                      {25, 61, part_bytes + 120, std::nullopt, 0, 0, false, {}, {}},
                                                      {50, 61, part_bytes + 245, std::nullopt, 0, 0, false, {}, {}},
                                                      {61, 61, part_bytes + 300, "g1", 0, 0, true, {}, {}}}));
  EXPECT_EQ(events->payloads("media-storage-changed"), std::vector<std::string>{"null"});
  const auto& lanes = env.state.downloads->lanes;
  EXPECT_TRUE(lanes.cancel_requests->contains(std::string(64, 'f'))) << "the group's partial download is cancelled";
  EXPECT_EQ(lanes.cancel_requests->snapshot().size(), 1u) << "only a download under way goes to the lanes";
  const auto marks = *core::list_kept_from_background(*store);
  EXPECT_EQ(marks.size(), 61u) << "nothing removed is fetched back by itself, after a restart too";
  EXPECT_TRUE(std::all_of(marks.begin(), marks.end(),
                          [](const auto& mark) { return mark.cause == core::KeptCause::CleanedUp; }))
      << "each kept away as the clean-up's, the partial download it stopped too";
  EXPECT_TRUE(lanes.kept_from_background->contains(std::string(64, 'f')));
  EXPECT_FALSE(fs::exists(core::part_file_path(account_folder, std::string(64, 'f'))));
  EXPECT_EQ(*call(delete_group_media, {{"groupId", "g1"}, {"offer", offer()}}), "0") << "the messages stay, the files are gone";
}

// The user's own objects are deleted only where another holder is known to keep them: a storage
// node showed a copy, or a peer just showed it holds one. The others stay, and the reports say so.
TEST_F(MediaStorageCommandsTest, OwnFilesNobodyElseIsKnownToHoldAreKept) {
  group("g1", "Uno");
  object("g1", 'o', 7, own_peer.to_bytes());
  object("g1", 'q', 11, own_peer.to_bytes());
  object("g1", 'r', 13, own_peer.to_bytes());
  object("g1", 'b', 17);
  const std::string only(64, 'o'), stored(64, 'q'), seen(64, 'r');
  env.state.confirmed_copies->insert(p2p::PeerId::random(), stored);
  env.state.downloads->confirmed_sources->confirm_source(seen, p2p::PeerId::random(), false);
  env.state.downloads->confirmed_sources->confirm_source(only, own_peer, false);  // this node itself is no other holder
  for (const auto& cid : {only, stored}) env.state.network_uploads->track_upload_now(cid, "image/jpeg", 10);

  EXPECT_EQ(*call(delete_all_media, {{"offer", offer()}}), "3");
  const auto told = reports();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), (CleaningProgress{0, 3, 0, std::nullopt, 1, 7, false, {"foto.jpg"}, {only}}))
      << "the reports name what stays";
  EXPECT_EQ(told.back(), (CleaningProgress{3, 3, 41, std::nullopt, 1, 7, true, {"foto.jpg"}, {only}}));
  EXPECT_TRUE(fs::exists(media_root() / only));
  for (const auto& gone : {stored, seen, std::string(64, 'b')}) EXPECT_FALSE(fs::exists(media_root() / gone)) << gone;
  EXPECT_EQ(env.state.network_uploads->pending_files(),
            (std::vector<std::pair<std::string, std::uint64_t>>{{only, 10}}))
      << "an own file no longer here is no longer waiting to be uploaded";
  EXPECT_FALSE(env.state.downloads->lanes.kept_from_background->contains(only));

  // Asked on purpose, the kept file goes too, of the group or of all.
  for (const auto& [command, args] : std::vector<std::pair<CommandBody, nlohmann::json>>{
           {delete_group_media, {{"groupId", "g1"}, {"ownCids", {only}}}}, {delete_all_media, {{"ownCids", {only}}}}}) {
    write(media_root() / only, std::string(7, 'x'));
    EXPECT_EQ(*call(command, args), "1") << args.dump();
    EXPECT_FALSE(fs::exists(media_root() / only)) << args.dump();
    EXPECT_EQ(reports().back(), (CleaningProgress{1, 1, 7, args.contains("groupId") ? std::optional<std::string>("g1")
                                                                                        : std::nullopt,
                                                  0, 0, true, {}, {}}))
        << args.dump();
    EXPECT_TRUE(env.state.network_uploads->pending_files().empty()) << args.dump();
    env.state.network_uploads->track_upload_now(only, "image/jpeg", 10);
  }
  EXPECT_FALSE(call(delete_all_media, {{"ownCids", only}})) << "a mistyped argument is refused";
}

// The second hold deletes the own files the clean-up named, and nothing else: not an own file
// kept since (sent after the notice, from another page), nor someone else's file that arrived
// meanwhile; a named file already gone counts as nothing. What went is gone from the backup
// machinery's view of this disk at once, and the figures list what may still be deleted so.
TEST_F(MediaStorageCommandsTest, TheSecondHoldDeletesOnlyTheOwnFilesTheCleanUpNamed) {
  group("g1", "Uno");
  const std::string kept(64, 'o'), gone(64, 'p'), later(64, 'n'), theirs(64, 'b');
  object("g1", 'o', 7, own_peer.to_bytes());
  object("g1", 'p', 5, own_peer.to_bytes());
  EXPECT_EQ(*call(delete_group_media, {{"groupId", "g1"}, {"offer", offer()}}), "0");
  const auto named = reports().back().kept_cids;
  EXPECT_EQ(named, (std::vector<std::string>{kept, gone})) << "every kept file once, in the group's order";

  object("g1", 'n', 11, own_peer.to_bytes());
  object("g1", 'b', 13);
  fs::remove(media_root() / gone);
  env.state.replication.presence->note_found(kept, 7, env.state.timers->now());
  EXPECT_EQ(answer_json(get_media_storage_breakdown)["kept_own"],
            (nlohmann::json{{{"cid", later}, {"name", "foto.jpg"}, {"bytes", 11}},
                            {{"cid", kept}, {"name", "foto.jpg"}, {"bytes", 7}}}));

  EXPECT_EQ(*call(delete_group_media, {{"groupId", "g1"}, {"ownCids", named}}), "1");
  EXPECT_FALSE(fs::exists(media_root() / kept));
  EXPECT_TRUE(fs::exists(media_root() / later)) << "kept after the notice: not named, not deleted";
  EXPECT_TRUE(fs::exists(media_root() / theirs)) << "the second hold is no clean-up of the group";
  EXPECT_EQ(reports().back(), (CleaningProgress{1, 1, 7, "g1", 0, 0, true, {}, {}}));
  EXPECT_FALSE(env.state.replication.presence->found(kept));
  EXPECT_EQ(*call(delete_group_media, {{"groupId", "g1"}, {"ownCids", nlohmann::json::array()}}), "0");
  EXPECT_TRUE(fs::exists(media_root() / later));
}

// A clean-up removes what the figures shown offered and no more: what arrived after them (the
// next HLS piece of a clip still coming in, a photo, a download begun since) stays, and the next
// figures offer it; an offer the node does not keep is refused and touches nothing.
TEST_F(MediaStorageCommandsTest, ACleanUpRemovesWhatTheFiguresOfferedAndNoMore) {
  group("g1", "Uno");
  const std::string video(64, 'v'), early(64, '1'), late(64, '2'), photo(64, 'a'), later_photo(64, 'b');
  const std::string begun(64, 'e');
  auto clip = media_message("m-video", "g1", video, "video/mp4");
  clip.sender_peer_id = stranger;
  clip.hls_init_cid = early;
  clip.hls_segment_cids = {late};
  store_message(clip);
  object("g1", 'a', 10);
  object("g1", 'b', 30);
  struct Case {
    CommandBody command;
    nlohmann::json args;
    std::uint64_t later_files;  // what came after the figures, the next figures' offer
  };
  const Case cases[] = {
      {delete_group_media, {{"groupId", "g1"}}, 2},
      {delete_all_media, nlohmann::json::object(), 3},  // a partial download no group names too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    write(media_root() / video, std::string(100, 'x'));
    write(media_root() / early, std::string(20, 'x'));
    write(media_root() / photo, std::string(10, 'x'));
    fs::remove(media_root() / later_photo);
    const auto offered = offer();
    write(media_root() / late, std::string(20, 'x'));
    write(media_root() / later_photo, std::string(30, 'x'));
    (void)partial(begun, 4);

    auto stale = c.args;
    stale["offer"] = offered + StorageOffers::kKept + 1;
    EXPECT_EQ(call(c.command, stale),
              command_failure("Las cifras del almacenamiento ya no son las de ahora: vuelve a mirarlas antes de borrar"));
    EXPECT_TRUE(fs::exists(media_root() / video)) << "a refused offer touches nothing";

    auto args = c.args;
    args["offer"] = offered;
    EXPECT_EQ(*call(c.command, args), "3");
    const auto told = reports().back();
    EXPECT_EQ(std::make_tuple(told.deleted, told.total, told.freed_bytes),
              std::make_tuple(std::uint64_t{3}, std::uint64_t{3}, std::uint64_t{130}));
    for (const auto& gone : {video, early, photo}) EXPECT_FALSE(fs::exists(media_root() / gone)) << gone;
    for (const auto& stays : {late, later_photo}) EXPECT_TRUE(fs::exists(media_root() / stays)) << stays;
    EXPECT_TRUE(fs::exists(core::part_file_path(account_folder, begun)));

    const auto next = answer_json(get_media_storage_breakdown);
    EXPECT_EQ(next["total_files"], 3) << "what came after, offered by the next figures";
    auto again = c.args;
    again["offer"] = next["offer"];
    EXPECT_EQ(*call(c.command, again), std::to_string(c.later_files));
    EXPECT_EQ(fs::exists(core::part_file_path(account_folder, begun)), c.later_files == 2)
        << "only a clean-up of everything removes a partial download no group names";
    fs::remove(core::part_file_path(account_folder, begun));
    fs::remove(fs::path(core::part_file_path(account_folder, begun)) += "meta");
  }
}

TEST_F(MediaStorageCommandsTest, DiscardingNothingAnswersZeroSilently) {
  EXPECT_EQ(*call(discard_media_downloads, {{"cids", nlohmann::json::array()}}), "0");
  EXPECT_EQ(*call(purge_all_partials), "0");
  EXPECT_TRUE(events->events().empty());
  write(media_root() / (std::string(64, 'p') + ".partmeta"), "{}");
  EXPECT_EQ(*call(purge_all_partials), "0") << "the lanes free the bytes; none run here";
  EXPECT_EQ(events->payloads("media-storage-changed").size(), 1u);
}

// "Detener": the download stops, its partial file goes, and neither it nor its video's HLS pieces
// come back by themselves, after a restart too (the marks are stored); the thumbnail may still
// come.
TEST_F(MediaStorageCommandsTest, AStoppedDownloadAndItsVideosPiecesStayAwayUntilOpened) {
  auto& lanes = env.state.downloads->lanes;
  lanes.kept_from_background->load(store, [](std::function<void()> job) { job(); }, env.state.timers->now());
  group("g1", "Uno");
  const std::string video(64, 'a');
  const std::string thumb(64, 'b');
  const std::vector<std::string> pieces{std::string(64, '1'), std::string(64, '2'), std::string(64, '3')};
  auto message = media_message("m-v", "g1", video, "video/mp4");
  message.sender_peer_id = stranger;
  message.thumb_cid = thumb;
  message.hls_init_cid = pieces[0];
  message.hls_segment_cids = {pieces[1], pieces[2]};
  store_message(message);
  (void)partial(video, 9);
  EXPECT_EQ(*call(discard_media_downloads, {{"cids", nlohmann::json::array({video})}}), "9");
  EXPECT_FALSE(fs::exists(core::part_file_path(account_folder, video)));
  EXPECT_TRUE(lanes.cancel_requests->contains(video));
  std::vector<core::KeptMark> kept;
  for (const auto& cid : {pieces[0], pieces[1], pieces[2], video}) kept.push_back({cid, core::KeptCause::Stopped});
  auto stored = *core::list_kept_from_background(*store);
  std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.cid < b.cid; });
  EXPECT_EQ(stored, kept) << "the video and its pieces, not its thumbnail, each as stopped by the user";
  EXPECT_FALSE(lanes.kept_from_background->contains(thumb));
  EXPECT_EQ(events->payloads("media-storage-changed"), std::vector<std::string>{"null"});
}

// "Detener" while the background lane is in the middle of a pass (preparing other downloads or
// waiting for chunks): the stop answers without waiting for the lane to look at the download,
// the clock never moving, with its partial files gone through the lane's part writer; the
// downloads list, which the page reloads after the answer, no longer names it, though the lane's
// entry is still on the board.
TEST_F(MediaStorageCommandsTest, TheStopAnswersWhileTheLaneStillRunsTheDownload) {
  auto& lanes = env.state.downloads->lanes;
  lanes.kept_from_background->load(store, [](std::function<void()> job) { job(); }, env.state.timers->now());
  group("g1", "Uno");
  const std::string video(64, 'a');
  auto message = media_message("m-v", "g1", video, "video/mp4");
  message.sender_peer_id = stranger;
  store_message(message);
  const auto part = core::part_file_path(account_folder, video);
  fs::create_directories(part.parent_path());
  auto file = downloads::PartFile::open(part);
  ASSERT_TRUE(file && file->set_length(4096));
  auto writing = downloads::open_part_writer(
      downloads::part_writer_registry(),
      downloads::PartWriterOpen{video, part, fs::path(part) += "meta", std::move(*file), 4096, 1024, "video/mp4",
                                std::vector<std::uint8_t>(4, 0), {}});
  ASSERT_TRUE(writing) << writing.error().message;
  lanes.lane_cids->insert(video);
  env.state.active_downloads->set(video, RunningDownload{"fondo", "video/mp4", 1024, 4096});

  const nlohmann::json args{{"cids", nlohmann::json::array({video})}};
  auto answer = block_on(discard_media_downloads(env, CommandArgs("test", std::make_shared<const nlohmann::json>(args))),
                         std::chrono::seconds(20));
  ASSERT_TRUE(answer) << "the stop waited for the lane to let go of the download";
  EXPECT_EQ(**answer, "4096");
  EXPECT_TRUE(lanes.lane_cids->contains(video)) << "the lane has not looked at it yet";
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(downloads::part_writer_enqueue_chunk(writing->handle, 1, Bytes(1024, 1)),
            downloads::EnqueueOutcome::Purging);
  EXPECT_EQ(*call(get_downloads_overview),
            R"({"active":[],"express_queued":0,"background_queued":0,"partials":[],"prefetch_enabled":true})");
  EXPECT_TRUE(env.state.active_downloads->running().contains(video));
  EXPECT_EQ(events->payloads("media-storage-changed"), std::vector<std::string>{"null"});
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
  const std::string stray(64, 'e');
  const auto part_bytes = partial(stray, 4);  // a partial download no message names

  EXPECT_EQ(*call(delete_all_media, {{"offer", offer()}}), "5");
  EXPECT_EQ(reports(), (std::vector<CleaningProgress>{{0, 5, 0, std::nullopt, 0, 0, false, {}, {}},
                                                      {4, 5, part_bytes + 35, "g1", 0, 0, false, {}, {}},
                                                      {5, 5, part_bytes + 65, "g2", 0, 0, false, {}, {}},
                                                      {5, 5, part_bytes + 65, std::nullopt, 0, 0, true, {}, {}}}))
      << "no line for the private chat nor for the group without media";
  EXPECT_EQ(events->payloads("media-storage-changed"), std::vector<std::string>{"null"});
  for (const char tag : {'a', 'b', 'c', 'd'}) {
    EXPECT_FALSE(fs::exists(media_root() / std::string(64, tag))) << tag;
  }
  EXPECT_FALSE(fs::exists(core::part_file_path(account_folder, stray))) << "a partial nobody downloads goes at once";
  EXPECT_FALSE(fs::exists(media_root() / (stray + ".partmeta")));
  EXPECT_EQ(core::list_group_media_objects(*store, "g1").value().size(), 2u) << "the messages stay";
  EXPECT_EQ(*call(delete_all_media, {{"offer", offer()}}), "0");
}

// A media folder chosen above the account's own, spelt with a "." on the way: the partial
// downloads still lie in data/"media", so one no group names is still removable.
TEST_F(MediaStorageCommandsTest, AStrayPartialIsRemovableHoweverTheMediaFolderIsSpelt) {
  ASSERT_TRUE(core::set_config(*store, "media:custom_path", (account_folder / ".").string()));
  const auto part_bytes = partial(std::string(64, 'e'), 4);
  const auto breakdown = answer_json(get_media_storage_breakdown);
  EXPECT_EQ(breakdown["total_files"], 1);
  EXPECT_EQ(breakdown["total_bytes"], part_bytes);
  EXPECT_EQ(*call(delete_all_media, {{"offer", offer()}}), "1");
  EXPECT_FALSE(fs::exists(core::part_file_path(account_folder, std::string(64, 'e'))));
}

// The breakdown carries the last clean-up's last report, so that a page opened after it hears
// how it ended; while one runs another one is refused and nothing is touched.
TEST_F(MediaStorageCommandsTest, ThePagesHearOfTheLastCleanUpAndOneRunsAtATime) {
  group("g1", "Uno");
  object("g1", 'a', 10);
  EXPECT_EQ(*call(delete_group_media, {{"groupId", "g1"}, {"offer", offer()}}), "1");
  EXPECT_EQ(answer_json(get_media_storage_breakdown)["cleaning"],
            (nlohmann::json{{"report",
                             {{"deleted", 1},
                              {"total", 1},
                              {"freed_bytes", 10},
                              {"group_done", "g1"},
                              {"kept", 0},
                              {"kept_bytes", 0},
                              {"finished", true},
                              {"kept_names", nlohmann::json::array()},
                              {"kept_cids", nlohmann::json::array()}}},
                            {"age_ms", 0}}));

  object("g1", 'b', 10);
  const CleaningProgress running{0, 9, 0, std::nullopt, 0, 0, false, {}, {}};
  ASSERT_TRUE(env.state.media_commands->cleaning.begin(running, env.state.timers->now()));
  const auto told = events->events().size();
  EXPECT_EQ(call(delete_all_media, {{"offer", offer()}}), command_failure("Ya se está borrando la media: espera a que termine"));
  EXPECT_EQ(events->events().size(), told);
  EXPECT_TRUE(fs::exists(media_root() / std::string(64, 'b')));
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
  vault('c', "application/pdf", "g1");  // a document counts too
  vault('d', "video/mp4", "g2");
  vault('e', "audio/ogg", "g2");
  vault('f', "image/webp", "g2");
  vault('j', "image/gif", "g2");
  vault('k', "application/json", "g2");  // an album's manifest does not
  vault('g', "image/jpeg", "chat");
  vault('h', "image/jpeg", "gone");  // a group no longer in the store
  vault('i', "image/jpeg", "");      // brought in by the user
  EXPECT_EQ(answer_json(get_media_group_counts),
            (nlohmann::json{{{"group_id", "g2"}, {"group_name", "Dos"}, {"count", 4}},
                            {{"group_id", "g1"}, {"group_name", "Uno"}, {"count", 3}},
                            {{"group_id", "gone"}, {"group_name", ""}, {"count", 1}}}));
}

}  // namespace
}  // namespace corvetail::app
