// The commands behind the uploads indicator and the close prompt, over a real account: stopping
// one send, the own files on their way to storage nodes as the upkeep last showed them, and the
// prompt's answers to a close the guard held.
#include "app/commands/media/download_control_commands.hpp"
#include "app/commands/media/media_upkeep_commands.hpp"
#include "app/upload_tracking/network_uploads_start.hpp"
#include "tests/app/commands/media/media_command_fixture.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

// Runs the upload commands against the fixture's account and checks the shared state they act on:
// the list of sends, the network upload tracker and the leave guard. A photo counts as on its way
// once its object, message and tracker entry exist, and a storage node counts once it is in the
// registry; the helpers here set up both. Time moves by hand, so the upkeep takes a new snapshot
// when a test advances its driver. Steps within a test build on one another: revision numbers,
// prompt counts and close counts carry over from line to line.
class UploadCommandsTest : public testing::MediaCommandTest {
 protected:
  /// A storage node in the Lethe registry, as identify or an announcement puts it there.
  p2p::PeerId known_storage_node() {
    const auto node = p2p::PeerId::random();
    env.state.discovery.lethe_registry->use([&](swarm_task::LetheRegistry& registry) {
      registry.upsert({.peer_id = node}, 0);
    });
    return node;
  }
  /// A photo the user sent: its message, its object on disk and its entry in the tracker.
  std::string sent_photo() {
    // The object has to be on disk before it is tracked, because file_size throws when the path
    // does not exist.
    const std::string cid = store_sealed("una foto");
    store_message(media_message("m-" + cid, "g1", cid));
    env.state.network_uploads->track_upload(cid, "image/jpeg", std::filesystem::file_size(media_root() / cid), 1'700'000'000'000);
    return cid;
  }
  // Gives the fixture's timers as the hand-driven clock; the cast yields null if the state held
  // another kind of timer source.
  std::shared_ptr<p2p::ManualTimerSource> timers() const {
    return std::dynamic_pointer_cast<p2p::ManualTimerSource>(env.state.timers);
  }
};

TEST_F(UploadCommandsTest, CancelUploadFlagsTheNamedSendOnly) {
  // The local entries stay in use after being added: cancelled is a pointer, so the flag set
  // through the command can be read back here.
  UploadEntry first{"u1", "playa.jpg", "image/jpeg"};
  UploadEntry second{"u2", "olas.mp4", "video/mp4"};
  env.state.uploads->add(first);
  env.state.uploads->add(second);
  p2p::testing::LogCapture log;
  EXPECT_EQ(*call(cancel_upload, {{"uploadId", "u2"}}), "null");
  EXPECT_FALSE(first.cancelled->load());
  EXPECT_TRUE(second.cancelled->load()) << "the send reads this flag at its check points";
  EXPECT_EQ(log.lines_with("[UPLOAD] Cancel requested for u2").size(), 1u);

  EXPECT_EQ(*call(cancel_upload, {{"uploadId", "u3"}}), "null") << "an id no send has is no error";
  EXPECT_FALSE(first.cancelled->load());
  EXPECT_EQ(log.lines_with("Cancel requested").size(), 1u) << "and logs nothing";

  const struct {
    nlohmann::json args;
    const char* refusal;
  } refused[] = {
      {nlohmann::json::object(), "command test missing required key uploadId"},
      {{{"uploadId", 1}}, "invalid args `uploadId` for command `test`"},
  };
  // Refusals are compared by their beginning, so any detail that follows the expected words is
  // left open. Each refused call must also leave the first send's flag unset and both entries in
  // place.
  for (const auto& c : refused) {
    auto answer = call(cancel_upload, c.args);
    ASSERT_FALSE(answer) << c.args;
    EXPECT_TRUE(answer.error().starts_with(c.refusal)) << answer.error();
  }
  EXPECT_FALSE(first.cancelled->load());
  EXPECT_EQ(env.state.uploads->entries().size(), 2u) << "the send removes its own entry when it stops";
}

TEST_F(UploadCommandsTest, NetworkUploadsAnswerWhatTheUpkeepLastShowed) {
  EXPECT_EQ(*call(get_network_uploads), R"({"rev":0,"rate_bps":0,"eta_secs":null,"items":[]})")
      << "before the upkeep's first snapshot";
  const auto node = known_storage_node();
  const std::string cid = sent_photo();
  // The parts come from the live state, so the loop and the command share one tracker. Two of them
  // are replaced: blocking work takes the default of a fresh NetworkUploadsParts, and spawn drops
  // the future it is given, so spawned work does not run in this test.
  auto parts = network_uploads_parts(env.state);
  ASSERT_TRUE(parts);
  parts->blocking = NetworkUploadsParts{}.blocking;  // store work in place, on the test's thread
  parts->spawn = [](p2p::BoxFuture<void>) {};
  testing::TaskDriver upkeep(timers(), p2p::boxed(run_network_uploads(*parts)));
  // One advance of 500 ms yields one new snapshot here, which is why rev reads 1, 2 and 3 after
  // the three advances.
  upkeep.advance(500ms, 500ms);
  auto shown = answer_json(get_network_uploads);
  EXPECT_EQ(shown["rev"], 1);
  ASSERT_EQ(shown["items"].size(), 1u);
  EXPECT_EQ(shown["items"][0]["cid"], cid);
  EXPECT_EQ(shown["items"][0]["state"], "waiting") << "no storage node has asked for a byte of it";

  // Noting a served chunk changes the tracker at once, but the state shown moves from waiting to
  // uploading with the next advance.
  env.state.network_uploads->note_chunk_served(cid, node, 0, 4, timers()->now());
  upkeep.advance(500ms, 500ms);
  shown = answer_json(get_network_uploads);
  EXPECT_EQ(shown["rev"], 2);
  EXPECT_EQ(shown["items"][0]["state"], "uploading") << "the registry's node is a storage node of the tick";

  // A clean-up frees the file here: the answer leaves it out at once, the next tick says so too.
  env.state.network_uploads->untrack_upload(cid);
  // An answer can differ from the last snapshot without a new revision: the item is gone while rev
  // still says 2, and rev becomes 3 after the tick.
  shown = answer_json(get_network_uploads);
  EXPECT_EQ(shown["rev"], 2);
  EXPECT_TRUE(shown["items"].empty()) << "before the upkeep's next tick";
  upkeep.advance(500ms, 500ms);
  shown = answer_json(get_network_uploads);
  EXPECT_EQ(shown["rev"], 3);
  EXPECT_TRUE(shown["items"].empty());
}

TEST_F(UploadCommandsTest, UploadLeaveAnswersTheCloseTheGuardHeld) {
  int prompts = 0;
  int closes = 0;
  auto& guard = *env.state.leave_guard;
  // The first callback counts prompts and the third counts closes; the middle one does nothing
  // here.
  guard.set_shell({[&] { ++prompts; }, [] {}, [&] { ++closes; }});
  sent_photo();
  EXPECT_FALSE(guard.guard_window_close()) << "no storage node known: nothing could confirm the photo";
  known_storage_node();
  // True means the close was held. The call needs both the tracked photo and the known node: with
  // the photo alone, the call above returned false.
  ASSERT_TRUE(guard.guard_window_close());
  EXPECT_EQ(prompts, 1);

  EXPECT_EQ(*call(upload_leave, {{"step", "shown"}}), "null");
  EXPECT_TRUE(guard.guard_window_close()) << "the prompt is up";
  EXPECT_EQ(*call(upload_leave, {{"step", "stay"}}), "null");
  EXPECT_TRUE(guard.guard_window_close()) << "after staying, a new close asks again";
  // Three closes were held since the node became known, one before the shown step, one after it
  // and one after stay, and each raised the prompt count by one.
  EXPECT_EQ(prompts, 3);

  // Malformed arguments are errors, while a well-formed but unknown step is answered null. Steps
  // are matched with their case, so "Close" does not close anything.
  const struct {
    nlohmann::json args;
    const char* refusal;  // none: answered null, nothing changed
  } others[] = {
      {nlohmann::json::object(), "command test missing required key step"},
      {{{"step", true}}, "invalid args `step` for command `test`"},
      {{{"step", "Close"}}, nullptr},
      {{{"step", "cerrar"}}, nullptr},
  };
  for (const auto& c : others) {
    auto answer = call(upload_leave, c.args);
    if (c.refusal) {
      ASSERT_FALSE(answer) << c.args;
      EXPECT_TRUE(answer.error().starts_with(c.refusal)) << answer.error();
    } else {
      EXPECT_EQ(*answer, "null") << c.args;
    }
  }
  // Checked before the real close step, so a close triggered by any earlier step or refused call
  // would show here.
  EXPECT_EQ(closes, 0);

  EXPECT_EQ(*call(upload_leave, {{"step", "close"}}), "null");
  EXPECT_EQ(closes, 1) << "the prompt's close asks the window to close";
  EXPECT_FALSE(guard.guard_window_close()) << "and the guard lets that close through";
}

}  // namespace
}  // namespace corvetail::app
