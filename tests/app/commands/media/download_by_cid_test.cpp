// An object put into the vault by its content id alone, over a real store and folder: a local
// object is entered at once, otherwise the connected peers are asked one after the other and the
// first holder decides the road (whole from every peer up to 10 MiB, the background lane above);
// nobody holding it tells the interface.
#include "app/commands/media/download_by_cid.hpp"

#include <nlohmann/json.hpp>

#include "app/commands/media/download_control_commands.hpp"
#include "app/downloads/sources/abandoned_media.hpp"
#include "app/downloads/sources/not_found_park.hpp"
#include "app/downloads/sources/source_hub.hpp"
#include "app/state/media/media_command_state.hpp"
#include "core/store/vault_files.hpp"
#include "tests/app/commands/media/media_fetch_fixture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

const std::string kCid = testing::media_id('c');

p2p::Task<void> answer_into(CommandFuture command, std::optional<CommandAnswer>& answer) {
  answer = co_await std::move(command);
}

class DownloadByCidTest : public testing::MediaFetchTest {
 protected:
  void SetUp() override {
    MediaFetchTest::SetUp();
    // The command starts its search of the peers beside it: the test drives it.
    state.downloads->spawner->attach([this](p2p::BoxFuture<void> task) { spawned.push_back(std::move(task)); });
  }

  /// The command's answer once it and the search it started (when it started one) have ended.
  CommandAnswer download(const nlohmann::json& args) {
    std::optional<CommandAnswer> answer;
    const auto first = spawned.size();
    spawned.push_back(p2p::boxed(answer_into(
        download_by_cid(CommandEnv{state, events}, CommandArgs("test", std::make_shared<const nlohmann::json>(args))),
        answer)));
    EXPECT_TRUE(run_task(first, 30s)) << "the command never answered";
    for (auto task = first + 1; task < spawned.size(); ++task) EXPECT_TRUE(run_task(task, 30s)) << "the search hangs";
    // A search can end in the same poll that queued its last command.
    serve_network();
    return answer.value_or(command_failure("no answer"));
  }
  CommandAnswer download(const std::string& cid) { return download(nlohmann::json{{"cid", cid}}); }

  std::optional<core::SharedFileRow> vault_row(const std::string& cid) {
    auto row = core::get_shared_file(*store, cid);
    EXPECT_TRUE(row);
    return row ? *row : std::nullopt;
  }
  std::vector<downloads::MediaGesture> background_requests() {
    if (!background) background = state.downloads->lanes.background_gestures->take_receiver();
    std::vector<downloads::MediaGesture> taken;
    while (auto gesture = background->try_recv()) taken.push_back(std::move(*gesture));
    return taken;
  }
  std::string meta_of(const p2p::PeerId& peer) { return "meta " + peer.to_base58(); }

  std::optional<p2p::Receiver<downloads::MediaGesture>> background;
  p2p::PeerId first = p2p::PeerId::random();
  p2p::PeerId second = p2p::PeerId::random();
  p2p::PeerId third = p2p::PeerId::random();
};

TEST_F(DownloadByCidTest, AnObjectOnDiskIsEnteredUnderItsIdWithoutAskingAnyone) {
  struct Case {
    const char* name;
    std::filesystem::path folder;
  };
  const std::vector<Case> cases{{"in the media folder", folder.path() / "media"},
                                {"in its \"_shared\" folder", folder.path() / "media" / "_shared"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder.path() / "media");
    std::filesystem::create_directories(c.folder);
    std::ofstream(c.folder / kCid) << "twelve bytes";
    std::ofstream(c.folder / (kCid + ".mime")) << "image/png";
    // A row the vault had under a real name takes the content id as its name.
    ASSERT_TRUE(core::add_shared_file(*store, kCid, "vacaciones.png", "image/png", 1, "", false));
    ASSERT_EQ(download(kCid), null_answer());
    const auto row = vault_row(kCid);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->filename, kCid);
    EXPECT_EQ(row->mime_type, "image/png");
    EXPECT_EQ(row->size, 12);
    EXPECT_TRUE(network.empty()) << "no peer is asked, though none is connected";
  }
}

// Asked for by the user, the object is no longer kept away by what kept it before: its
// abandonment, its transient park, nor the user's stop of its download (or a clean-up).
TEST_F(DownloadByCidTest, WithoutAConnectedPeerTheCallFailsAndTheObjectMayBeSearchedAgain) {
  state.downloads->abandoned->mark_abandoned(kCid);
  state.downloads->park->park_transient(kCid);
  auto& kept = *state.downloads->lanes.kept_from_background;
  kept.keep({kCid}, core::KeptCause::Stopped, timers->now(), 0);
  EXPECT_EQ(download(kCid), command_failure(kNoPeersConnected));
  EXPECT_FALSE(state.downloads->abandoned->is_recently_abandoned(kCid));
  EXPECT_FALSE(state.downloads->park->park_state(kCid));
  EXPECT_FALSE(kept.contains(kCid)) << "the background lane may take it when a holder comes";
  EXPECT_EQ(state.downloads->source_hub->on_new_peer(first, {kCid}), 1u) << "a peer that comes asks for it";
  EXPECT_FALSE(vault_row(kCid));
  EXPECT_TRUE(events->payloads("share-download-error").empty());
}

TEST_F(DownloadByCidTest, TheFirstHolderDecidesTheRoadAndTheVaultEntry) {
  struct Case {
    const char* name;
    std::uint64_t size;
    bool whole;  // asked whole of every peer, else handed to the background lane
  };
  const std::vector<Case> cases{{"exactly 10 MiB", 10'485'760, true}, {"one byte more", 10'485'761, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(core::delete_shared_file_rows(*store, kCid));
    network.clear();
    connected = {first, second, third};
    metas = {{first, fail("no lo tiene")}, {second, core::MediaV2Meta{c.size, "video/mp4", false}}};
    EXPECT_EQ(download(kCid), null_answer());
    const std::vector<std::string> asked_whole = c.whole ? std::vector<std::string>{"all " + kCid}
                                                         : std::vector<std::string>{};
    std::vector<std::string> expected{meta_of(first), meta_of(second)};
    expected.insert(expected.end(), asked_whole.begin(), asked_whole.end());
    EXPECT_EQ(network, expected) << "the third peer is not asked";
    const auto handed = background_requests();
    if (c.whole) {
      EXPECT_TRUE(handed.empty());
    } else {
      EXPECT_EQ(handed, (std::vector<downloads::MediaGesture>{{second, kCid}})) << "the request names the holder";
    }
    const auto row = vault_row(kCid);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->filename, kCid);
    EXPECT_EQ(row->mime_type, "video/mp4");
    EXPECT_EQ(static_cast<std::uint64_t>(row->size), c.size);
    EXPECT_FALSE(row->is_own_media);
    EXPECT_TRUE(events->payloads("share-download-error").empty());
  }
}

TEST_F(DownloadByCidTest, NoPeerHoldingItTellsTheInterfaceOnce) {
  connected = {first, second};
  metas = {{second, core::MediaV2Meta{0, "image/jpeg", false}}};  // size 0: not held
  EXPECT_EQ(download(kCid), null_answer());
  EXPECT_EQ(network, (std::vector<std::string>{meta_of(first), meta_of(second)}));
  EXPECT_EQ(events->payloads("share-download-error"), std::vector<std::string>{"\"" + kCid + "\""});
  EXPECT_FALSE(vault_row(kCid));
  EXPECT_TRUE(background_requests().empty());
}

TEST_F(DownloadByCidTest, AnIdTheSchedulerCannotTakeIsRefused) {
  connected = {first};
  for (const auto& cid : {std::string("../db"), std::string(64, 'C'), std::string(63, 'c')}) {
    EXPECT_EQ(download(cid), command_failure(kInvalidMediaId)) << cid;
  }
  EXPECT_FALSE(download(nlohmann::json::object()));
  EXPECT_TRUE(network.empty());
}

}  // namespace
}  // namespace corvetail::app
