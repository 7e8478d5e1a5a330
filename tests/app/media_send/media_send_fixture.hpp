#pragma once
// A running account whose network is a queue the test reads and a publication outlet that
// keeps what is offered in the clear (the sends into groups and chats are the live outbox's
// rows), with pictures and videos made by ffmpeg at test time. The group "g"
// is the user's own, so the first send mints its key without waiting.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "app/commands/media/media_send_commands.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/media_send/send_pipeline.hpp"
#include "app/state/media/media_neighbour_services.hpp"
#include "core/crypto/media_object.hpp"
#include "core/store/groups.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"
#include "tests/app/state/media/recording_media_neighbours.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"
#include "tests/app/commands/messages/published_capture.hpp"
#include "tests/app/outbound/queued_live_sends.hpp"
#include "tests/core/media/ffmpeg_fixture.hpp"

namespace corvetail::app::testing {

using core::testing::read_file;
using core::testing::run_quietly;
using core::testing::write_file;

/// Every event the command emits, in order.
class RecordedEvents final : public InterfaceEvents {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, std::move(payload));
  }
  std::vector<std::pair<std::string, std::string>> taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

class MediaSendTest : public CommandTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_quietly("command -v ffmpeg")) << "ffmpeg is missing: install Debian's ffmpeg (scripts/install-deps)";
    auto [tx, rx] = p2p::channel<SwarmCommand>(4096);
    swarm_rx.emplace(std::move(rx));
    env = CommandEnv{AppState(std::move(tx), std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts), events};
    start_account();
    env.state.gossip_outlet->set(capture);
    env.state.media_neighbours = wishes;
    own_group("g", "Familia");
    own_group("h", "Trabajo");
  }

  void own_group(const std::string& id, const std::string& name) {
    core::Group group;
    group.id = id;
    group.name = name;
    group.creator_peer_id = own_peer.to_bytes();
    ASSERT_TRUE(core::upsert_group(*store, group));
  }

  /// A file made by ffmpeg from the given arguments, granted as the shell would grant it.
  std::filesystem::path make_media(const std::string& name, const std::string& ffmpeg_args) {
    const auto path = files / name;
    const std::string command = "ffmpeg -v error -y " + ffmpeg_args + " " + path.string();
    EXPECT_TRUE(run_quietly(command)) << command;
    env.state.granted_paths->grant(path);
    return path;
  }
  std::filesystem::path make_file(const std::string& name, ByteView bytes) {
    write_file(files / name, bytes);
    env.state.granted_paths->grant(files / name);
    return files / name;
  }

  static std::string photo_args(const std::string& size) {
    return "-f lavfi -i testsrc2=size=" + size + " -frames:v 1 -q:v 3";
  }
  /// Six seconds of H.264 and AAC; without +faststart ffmpeg writes the moov at the end.
  static std::string video_args() {
    return "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 6 -c:v libx264 "
           "-preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -shortest";
  }

  CommandAnswer send(const std::filesystem::path& path, const std::string& mime, const std::string& group = "g",
                     nlohmann::json batch = nullptr) {
    return call(&send_media_file, {{"groupId", group}, {"filePath", path.string()}, {"mimeType", mime},
                                   {"batchTs", batch}});
  }
  nlohmann::json sent(const std::filesystem::path& path, const std::string& mime, const std::string& group = "g") {
    auto answer = send(path, mime, group);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? nlohmann::json::parse(*answer) : nlohmann::json();
  }

  /// The plaintext of a stored object, opened with the key the store recorded for it.
  Bytes open_object(const std::filesystem::path& file, const std::string& cid) {
    const Bytes sealed = read_file(file);
    EXPECT_EQ(core::media_cid(sealed), cid);
    auto key = core::get_media_key(*store, cid);
    EXPECT_TRUE(key && *key) << cid;
    if (!key || !*key) return {};
    auto plain = core::decrypt_convergent(sealed, (*key)->key_hex);
    EXPECT_TRUE(plain);
    return plain ? *plain : Bytes{};
  }
  std::filesystem::path stored_path(const std::string& cid) {
    auto relative = core::get_media_path(*store, cid);
    EXPECT_TRUE(relative && *relative) << cid;
    return relative && *relative ? account_folder / "media" / **relative : std::filesystem::path();
  }

  /// Every command queued for the network task so far, in order.
  std::vector<SwarmCommand> queued() {
    std::vector<SwarmCommand> commands;
    while (auto next = swarm_rx->try_recv()) commands.push_back(std::move(*next));
    return commands;
  }
  /// The content ids announced in the distributed hash table so far, in order.
  std::vector<std::string> announced() {
    std::vector<std::string> cids;
    for (auto& command : queued()) {
      if (auto* provide = std::get_if<command::StartProviding>(&command.value)) cids.push_back(provide->cid);
    }
    return cids;
  }

  std::int64_t rows(const std::string& table) {
    auto reader = store->acquire_read_connection();
    auto statement = reader->prepare("SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(statement);
    if (!statement || !statement->step().value_or(false)) return -1;
    return statement->column_int(0).value_or(-1);
  }

  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  std::shared_ptr<testing::RecordingMediaNeighbours> wishes = std::make_shared<testing::RecordingMediaNeighbours>();
  std::shared_ptr<PublishedCapture> capture = std::make_shared<PublishedCapture>();
  std::optional<p2p::Receiver<SwarmCommand>> swarm_rx;
  corvetail::testing::TempFolder files;
};

}  // namespace corvetail::app::testing
