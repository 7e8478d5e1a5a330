// HLS pieces rebuilt for a peer over the whole-object protocol, on 127.0.0.1: A keeps a sealed
// video (made by ffmpeg at test time) whole, never its pieces; B asks A for the video's init
// and a segment. Each answer hashes to the id asked, opens with its piece key, equals the piece
// cut from the whole video, and the opened init and segment decode under ffprobe.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <map>

#include "app/swarm_task/media_v1/segment_regeneration.hpp"
#include "core/crypto/media_object.hpp"
#include "tests/app/media_server/segments/hls_video_fixture.hpp"
#include "tests/app/swarm_task/media_v1/media_loop_node.hpp"

namespace corvetail::app::swarm_task {
namespace {

using app::testing::PublishedVideo;
using examples::SwarmNode;

class RegenerationTwoNodes : public app::testing::HlsVideoTest {
 protected:
  void SetUp() override {
    HlsVideoTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(make());
    video = publish(true);
    a.start(io, network_key, clock, [this](SwarmTaskContext& ctx) {
      ctx.store = store;
      ctx.data_folder = context.data_folder;
      ctx.segment_regeneration = std::make_shared<SegmentRegeneration>(RegenerationParts{
          store, context.data_folder, context.media_root, context.peer_cache, clock,
          [this](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); }});
    });
    ASSERT_TRUE(b.start(io, network_key));
    auto address = examples::listen_on_loopback(io, b);
    ASSERT_TRUE(address) << address.error().message;
    ASSERT_TRUE(a.node.swarm->dial(p2p::dial_opts::DialOpts::peer(*b.id, {*address})));
    ASSERT_TRUE(examples::drive_until(io, {&b}, [&] { return b.connected.contains(*a.node.id); }));
  }

  /// B's requests to A, each answer by the id it asked.
  std::map<std::string, core::MediaV1Response> b_asks(const std::vector<std::string>& cids) {
    auto& member = b.swarm->behaviour().media_v1();
    std::map<std::uint64_t, std::string> asked;
    for (const auto& cid : cids) asked[member.send_request(*a.node.id, cid).value] = cid;
    std::map<std::string, core::MediaV1Response> answers;
    const bool came = examples::drive_until(io, {&b}, [&] {
      while (!b.other_events.empty()) {
        auto event = std::move(b.other_events.front());
        b.other_events.pop_front();
        auto* media = std::get_if<core::NodeBehaviourEvent::MediaV1>(&event.value);
        auto* message = media ? std::get_if<core::MediaV1Event::Message>(&media->event.value) : nullptr;
        using Exchanged = decltype(message->message);
        auto* answer = message ? std::get_if<Exchanged::Response>(&message->message.value) : nullptr;
        if (answer) answers[asked.at(answer->request_id.value)] = std::move(answer->response);
      }
      return answers.size() == cids.size();
    });
    EXPECT_TRUE(came) << answers.size() << " of " << cids.size() << " answers came";
    return answers;
  }

  /// The piece as B opens it with the key its manifest gives.
  Bytes opened(const std::string& cid, const Bytes& sealed) {
    const auto key = core::encrypt_convergent(video.plain_pieces.at(cid)).key_hex;
    auto plain = core::decrypt_convergent(sealed, key);
    EXPECT_TRUE(plain) << "the piece does not open with its key";
    return plain ? *plain : Bytes{};
  }

  examples::LoopbackDialing loopback;
  asio::io_context io;
  const p2p::PnetKey network_key = examples::example_network_key(0x52);
  PublishedVideo video;
  testing::MediaLoopNode a;
  SwarmNode b;
};

TEST_F(RegenerationTwoNodes, AnInitAndASegmentANodeKeepsOnlyAsTheWholeVideoAreRebuiltForAPeerAndDecode) {
  const auto& init = video.init_cid;
  const auto& segment = video.segment_cids[1];
  for (const auto& cid : {init, segment}) ASSERT_FALSE(std::filesystem::exists(context.media_root / cid));

  auto answers = b_asks({init, segment});
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& cid : {init, segment}) {
    EXPECT_EQ(answers[cid].mime, "video/mp4");
    EXPECT_EQ(core::media_cid(answers[cid].data), cid) << "the bytes are the object asked for";
  }
  const Bytes plain_init = opened(init, answers[init].data), plain_segment = opened(segment, answers[segment].data);
  EXPECT_TRUE(plain_init == plan.init) << "the rebuilt init is the whole video's";
  EXPECT_TRUE(plain_segment == plan.segments[1].bytes) << "the rebuilt segment is the whole video's";

  Bytes playable = plain_init;
  playable.insert(playable.end(), plain_segment.begin(), plain_segment.end());
  const auto file = path("init_and_segment.mp4");
  core::testing::write_file(file, playable);
  const auto probe = core::testing::run_command(
      "ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 " + file);
  const auto frames = static_cast<int>(plan.segments[1].duration * 25 + 0.5);
  EXPECT_NE(probe.find("h264,320,240," + std::to_string(frames)), std::string::npos) << probe;
  EXPECT_NE(probe.find("aac"), std::string::npos) << probe;
}

}  // namespace
}  // namespace corvetail::app::swarm_task
