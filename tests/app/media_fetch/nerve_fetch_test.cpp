// The Nerve fallback against Python's http.server as Nerve nodes on 127.0.0.1: right and wrong
// bytes, a missing object, a body longer than the message says and a page served as text/html.
// The kept file is named by the SHA-256 of its bytes (sha256sum agrees) and the interface
// hears "media-ready" once. A received message's thumbnail goes to the Nerve nodes only when it
// is still missing 5 s later, on the hand-driven clock.
#include "app/media_fetch/nerve_fetch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/media/object_names.hpp"
#include "core/store/messages_insert.hpp"
#include "support/tree_paths.hpp"
#include "tests/app/io_task_driver.hpp"
#include "tests/app/media_fetch/nerve_stub.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using corvetail::testing::NerveStub;

namespace fs = std::filesystem;

// Hashes with the system's own tool, so the name of a kept file is checked by something other than
// core::sha256_hex, which produced the expected id.
std::string sha256sum(const fs::path& file) {
  FILE* pipe = ::popen(("sha256sum " + file.string()).c_str(), "r");
  // 64 hex digits and a closing zero; the file name that sha256sum prints after them is not read.
  char out[65] = {};
  // A file that cannot be opened yields no digest on standard output, so the short read throws
  // here instead of returning a partial hash.
  if (!pipe || std::fread(out, 1, 64, pipe) != 64) throw std::runtime_error("sha256sum did not answer");
  ::pclose(pipe);
  return out;
}

class NerveFetchTest : public ::testing::Test {
 protected:
  // Puts the bytes in the stub's folder, not the account's, so the media folder holds only what a
  // fetch keeps. The temporary stream closes at the end of its statement, so the file is complete
  // before a stub serves it.
  fs::path write(const std::string& name, const Bytes& bytes) {
    const auto path = stubs.path() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  // Replaces the whole node list on each call, one entry a line. A test that never calls it runs
  // without a list.
  void list(const std::vector<std::string>& entries) {
    std::ofstream out(folder.path() / "nerve_nodes.txt");
    for (const auto& entry : entries) out << entry << "\n";
  }
  // The result says only that the task ran to its end, not that the media arrived: it is true for
  // failed fetches too, so tests must read the log, the folder or the events.
  bool fetch(const std::string& cid) {
    return testing::run_to_end(io, *timers, fetch_media_from_nerve({folder.path(), cid, store, filter, events, timers}));
  }

  // Each NerveStub writes its routes.json into the folder it is given, so stubs running side by
  // side need separate folders. The store opens inside the first folder, which must therefore be
  // declared before it.
  corvetail::testing::TempFolder folder, stubs, stubs_b;
  core::SqliteStorePtr store = swarm_task::testing::open_test_store(folder, Bytes{7});
  std::shared_ptr<swarm_task::testing::RecordingEvents> events = std::make_shared<swarm_task::testing::RecordingEvents>();
  std::shared_ptr<const swarm_task::MediaContentFilter> filter = std::make_shared<swarm_task::NoContentFilter>();
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  asio::io_context io;
  const Bytes object = Bytes(70'000, 0x5a);
  // Computed from the object above, so the two must keep this order.
  const std::string cid = core::sha256_hex(object);
};

TEST_F(NerveFetchTest, AMissingObjectAndWrongBytesMoveOnToTheNodeThatHasIt) {
  const Bytes wrong(100, 1);
  NerveStub missing(stubs.path(), nlohmann::json::object());
  // Answers the right path with 100 wrong bytes, which only the hash can expose.
  NerveStub liar(stubs_b.path(), {{"/media/" + cid, {{"file", write("wrong", wrong).string()}}}});
  corvetail::testing::TempFolder stubs_c;
  NerveStub holder(stubs_c.path(), {{"/media/" + cid, {{"file", write("right", object).string()}, {"type", "video/mp4"}}}});
  // The list order is the order of the attempts: 404, wrong bytes, then the object. The middle
  // entry also carries a scheme and trailing slashes.
  list({missing.entry(), "http://" + liar.entry() + "//", holder.entry()});
  p2p::testing::LogCapture log;
  ASSERT_TRUE(fetch(cid));
  const auto short_cid = cid.substr(0, 16);
  EXPECT_EQ(log.lines_with("Nerve media fetch attempt").size(), 3u);
  EXPECT_EQ(log.lines_with("failed (attempt").front(), "warning Nerve media fetch failed (attempt 1): HTTP 404 Not Found");
  EXPECT_EQ(log.lines_with("CID mismatch").front(), fmt::format("warning Nerve media CID mismatch: expected {}, got {}",
                                                                short_cid, core::sha256_hex(wrong).substr(0, 16)));
  EXPECT_EQ(log.lines_with("fetched from nerve").front(), fmt::format("info Media {} fetched from nerve: 70000 bytes", short_cid));
  const auto kept = folder.path() / "media" / cid;
  ASSERT_TRUE(fs::exists(kept));
  EXPECT_EQ(sha256sum(kept), cid);
  // The payload is JSON, so the expected id is a quoted string.
  EXPECT_EQ(events->payloads("media-ready"), std::vector<std::string>{nlohmann::json(cid).dump()});
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder.path() / "media")) left.push_back(entry.path().filename());
  // Directory iteration has no fixed order.
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{cid, cid + ".mime"})) << "no temporary file is left behind";
}

TEST_F(NerveFetchTest, ABodyLongerThanItsMessageSaysIsCutOffAndAllPassesFail) {
  core::ChatMessage message;
  message.id = "m1";
  message.group_id = "g";
  message.media_cid = cid;
  // The row's size sets the limit for this id: the node's 70000-byte body is refused as longer
  // than 1000.
  message.media_size = 1000;
  message.media_type = "image/jpeg";
  message.timestamp = 1'700'000'000;
  ASSERT_TRUE(core::insert_message(*store, message));
  NerveStub big(stubs.path(), {{"/media/" + cid, {{"file", write("big", object).string()}}}});
  list({big.entry()});
  p2p::testing::LogCapture log;
  ASSERT_TRUE(fetch(cid));
  const auto failures = log.lines_with("failed (attempt");
  // The attempt number runs on across passes: with one node listed, the third pass is attempt 3.
  ASSERT_EQ(failures.size(), 3u) << "one per pass";
  EXPECT_EQ(failures[2], "warning Nerve media fetch failed (attempt 3): Failed to read body: longer than 1000 bytes");
  EXPECT_EQ(log.lines_with("All nerve fallback attempts failed").size(), 1u);
  EXPECT_TRUE(events->payloads("media-ready").empty());
}

TEST_F(NerveFetchTest, APageServedAsHtmlIsKeptWithoutItsType) {
  NerveStub node(stubs.path(), {{"/media/" + cid, {{"file", write("page", object).string()}, {"type", "text/html"}}}});
  list({node.entry()});
  ASSERT_TRUE(fetch(cid));
  std::string mime;
  std::ifstream(folder.path() / "media" / (cid + ".mime")) >> mime;
  EXPECT_EQ(mime, "application/octet-stream");
  EXPECT_EQ(events->payloads("media-ready").size(), 1u);
  // Present now: a second fetch asks nobody.
  p2p::testing::LogCapture log;
  // The capture starts after the first fetch, so an attempt logged here could only come from this
  // one.
  ASSERT_TRUE(fetch(cid));
  EXPECT_TRUE(log.lines_with("attempt").empty());
}

TEST_F(NerveFetchTest, NoListNoRequestAndAnIdThatIsNoContentIdNeverReachesAUrl) {
  p2p::testing::LogCapture log;
  ASSERT_TRUE(fetch(cid));
  // With a list in place, the next two ids are turned down for themselves and not for want of a
  // node. The second has the right length but upper-case digits.
  list({"127.0.0.1:9"});
  ASSERT_TRUE(fetch("../../etc/passwd"));
  ASSERT_TRUE(fetch(std::string(64, 'A')));
  EXPECT_TRUE(log.lines_with("attempt").empty());
}

TEST_F(NerveFetchTest, AThumbnailIsAskedOfTheNervesOnlyWhenItIsStillMissing5sAfterItsMessage) {
  NerveStub node(stubs.path(), {{"/media/" + cid, {{"file", write("thumb", object).string()}, {"type", "image/jpeg"}}}});
  list({node.entry()});
  const Bytes delivered(500, 0x33);
  const auto delivered_cid = core::sha256_hex(delivered);
  struct Case {
    const char* what;
    std::string cid;
    bool peer_brings_it;
  };
  // Both cases share the folder and the events, so they use different ids: the file left by the
  // first must not satisfy the second.
  for (const Case& each : {Case{"a peer brought it in time", delivered_cid, true}, Case{"nobody brought it", cid, false}}) {
    SCOPED_TRACE(each.what);
    p2p::testing::LogCapture log;
    auto done = std::make_shared<std::atomic<bool>>(false);
    p2p::spawn(io, p2p::boxed(testing::flag_when_done(
                       thumbnail_nerve_fallback({folder.path(), each.cid, store, filter, events, timers}), done)));
    // Each turn lasts its 50 ms even while only the blocking pool works.
    auto busy = asio::make_work_guard(io);
    // Without the guard, run_for would return as soon as the context had no work of its own, and
    // the loop below could use up its turns before the pool finished.
    auto turn = [&] {
      io.restart();
      io.run_for(std::chrono::milliseconds(50));
    };
    // Lets the task start and set its timer before the clock moves; otherwise its delay would
    // count from the later time.
    turn();
    timers->advance(kThumbnailNerveDelay - std::chrono::seconds(1));
    turn();
    EXPECT_TRUE(log.lines_with("attempt").empty()) << "nothing is asked before 5 s";
    if (each.peer_brings_it) {
      fs::create_directories(folder.path() / "media");
      std::ofstream(folder.path() / "media" / each.cid, std::ios::binary)
          .write(reinterpret_cast<const char*>(delivered.data()), delivered.size());
    }
    // Completes the delay exactly: 4 s passed above, and this is the fifth.
    timers->advance(std::chrono::seconds(1));
    // The request itself takes real time, so up to 200 turns of 50 ms, about 10 s, are allowed.
    for (int i = 0; i < 200 && !done->load(); ++i) turn();
    ASSERT_TRUE(done->load());
    EXPECT_EQ(log.lines_with("Nerve media fetch attempt 1").size(), each.peer_brings_it ? 0u : 1u);
  }
  // Only the second case announces anything; the first file was written by the test itself.
  EXPECT_EQ(events->payloads("media-ready"), std::vector<std::string>{nlohmann::json(cid).dump()});
  EXPECT_EQ(sha256sum(folder.path() / "media" / cid), cid);
}

TEST(NerveMediaUrl, EntriesAreBaseUrlsOrHostsWithPorts) {
  EXPECT_EQ(nerve_media_url("10.1.2.3:8080", "ab"), "http://10.1.2.3:8080/media/ab");
  EXPECT_EQ(nerve_media_url("https://nerve.example//", "ab"), "https://nerve.example/media/ab");
}

}  // namespace
}  // namespace corvetail::app
