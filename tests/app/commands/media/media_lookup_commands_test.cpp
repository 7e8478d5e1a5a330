// The read-only media commands over a real account: one object whole (opened, bounded), which
// objects lie here and which only the user brings back, and the health table in the
// interface's words.
#include "app/commands/media/media_lookup_commands.hpp"

#include "app/downloads/download_parts.hpp"
#include "app/state/media/media_command_state.hpp"
#include "tests/app/commands/media/media_command_fixture.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

class MediaLookupCommandsTest : public testing::MediaCommandTest {};

TEST_F(MediaLookupCommandsTest, GetMediaOpensSealedObjectsAndRefusesMissingAndHugeOnes) {
  const std::string sealed = store_sealed("hola");
  // The answer carries the opened bytes in base64: the four letters of "hola" become "aG9sYQ==",
  // so bytes still sealed would not match.
  EXPECT_EQ(answer_json(get_media, {{"cid", sealed}}), (nlohmann::json{{"data", "aG9sYQ=="}, {"mime_type", "application/octet-stream"}}));
  const std::string plain(64, 'p');
  // An object of zero bytes is still an object: it answers with empty data, not with the error for
  // a missing one. Its type comes from the ".mime" file beside it.
  write(media_root() / plain, "");
  write(media_root() / (plain + ".mime"), "image/png");
  EXPECT_EQ(answer_json(get_media, {{"cid", plain}}), (nlohmann::json{{"data", ""}, {"mime_type", "image/png"}}));
  EXPECT_EQ(call(get_media, {{"cid", std::string(64, 'm')}}).error(), "Media no disponible localmente");

  const std::string huge(64, 'h');
  {
    // resize_file needs an existing file, so the stream creates it first. Nothing is written
    // through the stream, so closing it leaves the length at one byte over the limit.
    std::ofstream out(media_root() / huge, std::ios::binary);
    fs::resize_file(media_root() / huge, kGetMediaMaxBytes + 1);
  }
  EXPECT_EQ(call(get_media, {{"cid", huge}}).error(), kMediaTooLarge);
}

TEST_F(MediaLookupCommandsTest, SourcesTellWhatIsHereEachIdOnce) {
  const std::string here(64, 'a');
  // The file lies in the "_shared" subfolder, not directly in the media root, and still has to
  // count as on disk.
  write(media_root() / "_shared" / here, "x");
  EXPECT_EQ(*call(get_media_sources, {{"cids", nlohmann::json::array()}}), "{}");
  // Three ids are asked for, one of them twice, and two entries are expected, since the answer is
  // keyed by id.
  EXPECT_EQ(answer_json(get_media_sources, {{"cids", {here, std::string(64, 'b'), here}}}),
            (nlohmann::json{{here, {{"in_disk", true}, {"stopped", false}, {"stop_cause", ""}}},
                            {std::string(64, 'b'), {{"in_disk", false}, {"stopped", false}, {"stop_cause", ""}}}}));
}

// A page loaded after a restart knows only what the program says: an object not here whose
// download the user stopped, or that a clean-up removed, is one no lane fetches until it is
// opened, and the page tells which of the two happened to it.
TEST_F(MediaLookupCommandsTest, SourcesTellWhichObjectsOnlyTheUserBringsBackAndWhy) {
  const std::string here(64, 'a');
  const std::string stopped(64, 'b');
  const std::string cleaned(64, 'c');
  const std::string unknown(64, 'd');
  write(media_root() / here, "x");
  // A reference to the registry the command itself reads, so marks kept or released here show in
  // the next answer.
  auto& kept = *env.state.downloads->lanes.kept_from_background;
  // The object on disk is marked as stopped too: its file has to win over the mark, giving stopped
  // false and an empty cause.
  kept.keep({here, stopped}, core::KeptCause::Stopped, env.state.timers->now(), 0);
  kept.keep({cleaned}, core::KeptCause::CleanedUp, env.state.timers->now(), 0);
  // A mark without a known cause still holds the object back, so stopped is true while stop_cause
  // stays empty.
  kept.keep({unknown}, core::KeptCause::Unknown, env.state.timers->now(), 0);
  const auto state = [](bool in_disk, bool is_stopped, std::string_view cause) {
    return nlohmann::json{{"in_disk", in_disk}, {"stopped", is_stopped}, {"stop_cause", cause}};
  };
  EXPECT_EQ(answer_json(get_media_sources, {{"cids", {here, stopped, cleaned, unknown}}}),
            (nlohmann::json{{here, state(true, false, "")},
                            {stopped, state(false, true, "stopped")},
                            {cleaned, state(false, true, "cleanup")},
                            {unknown, state(false, true, "")}}))
      << "a file here stopped nothing; a mark of an earlier version does not say why";
  (void)kept.release(stopped);
  EXPECT_EQ(answer_json(get_media_sources, {{"cids", {stopped}}}), (nlohmann::json{{stopped, state(false, false, "")}}))
      << "opened, it comes again";
}

TEST_F(MediaLookupCommandsTest, HealthSaysHowManyCopiesAndWhoHoldsThem) {
  EXPECT_EQ(*call(get_health_data), "{}");
  const auto nerve = p2p::PeerId::random();
  env.state.nerve_peer_ids->insert(nerve);
  // The replica figure is stored apart from the list of holders: "c" names no holder and still
  // reports 4. The holders decide the other two fields: "b" lists this node and the nerve, so
  // includes_self is true and nerve_count is 1.
  env.state.media_health->update([&](std::map<std::string, MediaHealth>& entries) {
    entries["a"] = {{}, 0, 1};
    entries["b"] = {{own_peer.to_base58(), nerve.to_base58()}, 2, 1};
    entries["c"] = {{}, 4, 1};
    entries["d"] = {{nerve.to_base58()}, 5, 1};
  });
  // Compared as raw text, so the order of the fields is pinned as well. The replicas 0, 2, 4 and 5
  // each land in a different status, with its own colour.
  EXPECT_EQ(*call(get_health_data),
            R"({"a":{"replicas":0,"includes_self":false,"status":"critical","status_color":"#ef4444","nerve_count":0},)"
            R"("b":{"replicas":2,"includes_self":true,"status":"risk","status_color":"#f97316","nerve_count":1},)"
            R"("c":{"replicas":4,"includes_self":false,"status":"ok","status_color":"#eab308","nerve_count":0},)"
            R"("d":{"replicas":5,"includes_self":false,"status":"healthy","status_color":"#22c55e","nerve_count":1}})");
}

}  // namespace
}  // namespace corvetail::app
