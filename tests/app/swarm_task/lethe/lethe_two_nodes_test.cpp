// Two real nodes over loopback speak the lethe-query protocol through their network tasks: A
// asks what B holds and which fragments its shard keeps, offers B an object, and asks B to
// attest what it holds; the attestation comes back verified and counted for the interface.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "app/downloads/lethe/lethe_shard_listing.hpp"
#include "app/downloads/lethe/lethe_sync.hpp"
#include "core/media/lethe_roots.hpp"
#include "core/media/object_names.hpp"
#include "core/store/lethe_fragments.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/spawn.hpp"
#include "tests/app/loopback_node_loop.hpp"
#include "tests/app/swarm_task/loopback_node.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using corvetail::testing::LoopbackDialsAllowed;
using corvetail::testing::run_until;
using swarm_task::testing::Node;

/// None while the answer is still awaited; then the answer, or none when the reply closed.
template <class T>
std::optional<std::optional<T>> take_ready(std::optional<p2p::OneshotReceiver<T>>& receiver) {
  // An empty receiver reads as still awaited, so a wait may poll before the first request is sent
  // or after an answer was taken.
  if (!receiver) return std::nullopt;
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = receiver->poll(cx);
  if (polled.is_pending()) return std::nullopt;
  // A finished receiver must not be polled again. Its answer already sits in `polled`, so clearing
  // it here loses nothing.
  receiver.reset();
  return polled.take();
}

// Each step sends one command from A and then runs the loop until its effect shows, because
// neither node moves while the loop is idle. The later steps rely on the connection the first one
// waited for.
TEST(LetheQueryTwoNodes, AHoldingNodeAnswersTakesAnOfferAndAttestsWhatItKeeps) {
  // Declared ahead of the loop and the nodes, so it is in force before the first dial and outlives
  // both of them.
  LoopbackDialsAllowed loopback_dials;
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  const std::string kept(64, 'a');
  const std::string offered = "b" + std::string(63, '1');

  // Must outlive B, whose hook writes to it by reference.
  std::vector<downloads::IngestRequest> offers;
  // The hook runs inside the node's constructor, before its network task starts, so the first
  // offer already finds the settings and the handler in place.
  Node b(io, timers, {}, core::desktop_node_flags(), [&](swarm_task::SwarmTaskContext& context) {
    context.lethe.settings->set({true, 0, {}});
    // Stands in for the ingest: it records the request, and its true travels back to A as the
    // answer to the notify.
    context.take_lethe_offer = [&](downloads::IngestRequest request) {
      offers.push_back(std::move(request));
      return true;
    };
  });
  // Writes a row to B's store and no file, so what B says about this id rests on the row.
  ASSERT_TRUE(core::insert_lethe_fragment(*b.store, kept, "video/mp4", 10, "", 0));
  // B listens on port 0 and the system picks the real one. A needs that address when it is built,
  // so B must be listening first.
  ASSERT_TRUE(run_until(io, [&] { return b.tcp_address().has_value(); }));
  Node a(io, timers, {*b.tcp_address() + "/p2p/" + b.peer.to_base58()});

  // A request sent before the connection is up fails and answers empty; A asks again.
  std::optional<p2p::OneshotReceiver<Bytes>> held_answer;
  std::optional<Bytes> held;
  ASSERT_TRUE(run_until(
      io,
      [&] {
        // An empty or closed reply means the request failed, and the wait goes on. A real answer
        // to two ids has two bytes, so it cannot be mistaken for a failure.
        if (auto answer = take_ready(held_answer); answer && *answer && !(*answer)->empty()) held = **answer;
        return held.has_value();
      },
      [&] {
        auto [reply, answer] = p2p::oneshot<Bytes>();
        // Replaces the receiver of the attempt before, so a late answer to that one is no longer
        // read.
        held_answer.emplace(std::move(answer));
        a.send(SwarmCommand{command::LetheHasCids{{offered, kept}, b.peer, std::move(reply)}});
      }));
  // In the order asked: `offered` is not held (0), `kept` is (1).
  EXPECT_EQ(*held, (Bytes{0, 1}));

  auto [list_reply, list_answer] = p2p::oneshot<Result<core::lethe_response::ListByShardResp>>();
  std::optional<p2p::OneshotReceiver<Result<core::lethe_response::ListByShardResp>>> listing(std::move(list_answer));
  // Sent once, without the retry above, since the answer just received proves the connection is
  // up.
  a.send(SwarmCommand{command::LetheListByShard{b.peer, {"", 0, 0, 10}, std::move(list_reply)}});
  std::optional<std::optional<Result<core::lethe_response::ListByShardResp>>> page;
  // The answer is assigned inside the condition because `take_ready` gives it out once. The wait
  // ends on that same call, so it is not overwritten.
  ASSERT_TRUE(run_until(io, [&] { return (page = take_ready(listing)).has_value(); }));
  // Checked from the outside in: the reply was answered, then the listing succeeded. The error
  // case would make the access below invalid.
  ASSERT_TRUE(*page && **page);
  EXPECT_EQ((**page)->cids, std::vector<std::string>{kept});

  auto [notify_reply, notify_answer] = p2p::oneshot<bool>();
  std::optional<p2p::OneshotReceiver<bool>> notified(std::move(notify_answer));
  a.send(SwarmCommand{command::LetheNotify{b.peer, {offered, 1234, "image/jpeg"}, std::move(notify_reply)}});
  std::optional<std::optional<bool>> accepted;
  ASSERT_TRUE(run_until(io, [&] { return (accepted = take_ready(notified)).has_value(); }));
  EXPECT_EQ(*accepted, std::optional<bool>(true));
  ASSERT_EQ(offers.size(), 1u);
  // B fills in A as the peer to fetch from. The size 1234 from the notify does not appear in the
  // expected request.
  EXPECT_EQ(offers[0], (downloads::IngestRequest{a.peer, std::nullopt, offered, "image/jpeg"}));

  a.send(SwarmCommand{command::AttestationQuery{b.peer, {offered, kept}}});
  // An attestation query has no reply to wait on; its result shows up in A's holders table, so the
  // test watches that.
  ASSERT_TRUE(run_until(io, [&] { return !a.context->lethe.attestation_holders->holders(kept).empty(); }));
  EXPECT_EQ(a.context->lethe.attestation_holders->holders(kept).begin()->first, b.peer);
  EXPECT_TRUE(a.context->lethe.attestation_holders->holders(offered).empty()) << "only what B keeps is attested";
  {
    std::lock_guard lock(a.context->lethe.attestation_batch->mutex);
    EXPECT_EQ(a.context->lethe.attestation_batch->counts, (std::map<std::string, std::uint32_t>{{kept, 1}}));
  }

  // The loop runs only when the test runs it, so whatever stopping leaves queued gets its turn
  // here, while both nodes still exist.
  a.task->stop();
  b.task->stop();
  io.run_for(10ms);
}

/// The node's media folder holds the object under `cid`, its type beside it.
void put_media(const Node& node, const std::string& cid, const Bytes& bytes) {
  const auto media = node.folder.path() / "media";
  std::filesystem::create_directories(media);
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before an offer can make the other node fetch it.
  std::ofstream(media / cid, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
  std::ofstream(media / (cid + ".mime"), std::ios::binary) << "video/mp4";
}

std::size_t lines_with(const p2p::testing::LogCapture& log, std::string_view text) {
  const auto lines = log.lines();
  return static_cast<std::size_t>(std::ranges::count_if(lines, [&](const auto& line) { return line.find(text) != std::string::npos; }));
}

// B's own ingest takes the offer: it fetches the object from A in chunks, checks it, keeps it in
// its Lethe root, tells its interface and attests it back to A, which verifies and counts it. An
// offer whose bytes do not hash to its id is fetched once and then left alone while it cools
// down; the interface hears of the fragments kept only.
TEST(LetheIngestTwoNodes, AnOfferIsFetchedStoredAndAttestedBackAndAMismatchCoolsDown) {
  // Starts before the nodes and at info level; the count of mismatch lines below is taken over the
  // whole test.
  p2p::testing::LogCapture captured(spdlog::level::info);
  LoopbackDialsAllowed loopback_dials;
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  // Sets no offer handler, unlike the test above, so offers go to B's own ingest.
  Node b(io, timers, {}, core::desktop_node_flags(),
         [&](swarm_task::SwarmTaskContext& context) { context.lethe.settings->set({true, 0, {}}); });
  ASSERT_TRUE(run_until(io, [&] { return b.tcp_address().has_value(); }));
  Node a(io, timers, {*b.tcp_address() + "/p2p/" + b.peer.to_base58()});

  // 3 MiB and 17 bytes is an odd length, so chunks of any even size leave a shorter last one, and
  // the end of the object is tested too.
  Bytes object((3u << 20) + 17);
  // The cast wraps at 256: bytes 0, 1 and 9 are 5, 36 and 28. Neighbouring bytes differ, so a
  // shift by one would show.
  for (std::size_t i = 0; i < object.size(); ++i) object[i] = static_cast<std::uint8_t>(i * 31 + 5);
  const auto cid = core::sha256_hex(object);
  put_media(a, cid, object);
  // A holds 4096 bytes under a name that is not their hash. A serves them in good faith, and the
  // mismatch comes to light at B.
  const std::string forged(64, 'f');
  put_media(a, forged, Bytes(4096, 1));
  const Bytes later(1000, 9);
  const auto later_cid = core::sha256_hex(later);
  put_media(a, later_cid, later);

  // Asks again until B answers true; a refusal, a failure or a closed reply does not count. True
  // means the offer was taken, not that the object is stored yet.
  const auto offer = [&](const std::string& offered) {
    std::optional<std::optional<bool>> accepted;
    std::optional<p2p::OneshotReceiver<bool>> notified;
    EXPECT_TRUE(run_until(
        io,
        [&] {
          if (auto answer = take_ready(notified); answer && *answer && **answer) accepted = *answer;
          return accepted.has_value();
        },
        [&] {
          auto [reply, answer] = p2p::oneshot<bool>();
          notified.emplace(std::move(answer));
          a.send(SwarmCommand{command::LetheNotify{b.peer, {offered, 0, "video/mp4"}, std::move(reply)}});
        }));
  };

  offer(cid);
  // The attestation is the last step of B's ingest, so once A has it, B's row, file and event can
  // be checked without another wait.
  ASSERT_TRUE(run_until(io, [&] { return !a.context->lethe.attestation_holders->holders(cid).empty(); }));
  EXPECT_EQ(a.context->lethe.attestation_holders->holders(cid).begin()->first, b.peer);
  {
    std::lock_guard lock(a.context->lethe.attestation_batch->mutex);
    EXPECT_EQ(a.context->lethe.attestation_batch->counts, (std::map<std::string, std::uint32_t>{{cid, 1}}));
  }
  EXPECT_TRUE(core::has_lethe_fragment(*b.store, cid));
  const auto kept_at = core::lethe_fragment_path(core::pick_lethe_root(b.folder.path(), cid), cid);
  std::ifstream kept(kept_at, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(kept), {}), object);
  // Parsed and compared as JSON, so the order of keys in the payload does not matter. Each call
  // reads the events afresh.
  const auto told = [&b] {
    std::vector<nlohmann::json> payloads;
    for (const auto& payload : b.events->payloads("lethe-fragment-stored")) payloads.push_back(nlohmann::json::parse(payload));
    return payloads;
  };
  // The notify gave a size of 0, so the size told to the interface must come from the fetched
  // object.
  const nlohmann::json video_told{{"cid", cid}, {"size", object.size()}};
  EXPECT_EQ(told(), std::vector<nlohmann::json>{video_told});

  offer(forged);
  // The second notice has to come after the first fetch has failed; sent sooner, it would not meet
  // an id that is cooling down.
  ASSERT_TRUE(run_until(io, [&] { return lines_with(captured, "hash mismatch: got") == 1; }));
  offer(forged);
  offer(later_cid);  // taken after the forged offer's second notice, in queue order
  // Once the later object is attested, the second forged offer ahead of it has been dealt with.
  // Without this wait the count of 1 could simply be read too early.
  ASSERT_TRUE(run_until(io, [&] { return !a.context->lethe.attestation_holders->holders(later_cid).empty(); }));
  EXPECT_EQ(lines_with(captured, "hash mismatch: got"), 1u) << "the forged id cools down";
  EXPECT_FALSE(core::has_lethe_fragment(*b.store, forged));
  EXPECT_FALSE(std::filesystem::exists(core::lethe_fragment_path(core::pick_lethe_root(b.folder.path(), forged), forged)));
  EXPECT_EQ(told(), (std::vector<nlohmann::json>{video_told, {{"cid", later_cid}, {"size", later.size()}}}))
      << "the forged id is never told stored";

  a.task->stop();
  b.task->stop();
  io.run_for(10ms);
}

// A's sync pass lists B's 2,500 fragments page by page over the real protocol (pages of 1,000
// from stored times that repeat across page ends) and hands each to the ingest once; a source
// that cannot be reached answers "outbound failure" and counts as the pass's one error.
TEST(LetheSyncTwoNodes, ThePassListsTwoThousandFiveHundredFragmentsAndCountsAnUnreachableSource) {
  p2p::testing::LogCapture captured(spdlog::level::info);
  LoopbackDialsAllowed loopback_dials;
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  Node b(io, timers, {}, core::desktop_node_flags());
  {
    // The scope gives the writer back before the loop runs and B needs its store. Three rows share
    // each time, as i / 3 is a whole-number division: i = 999 and 1000 both get 1333, 1999 and
    // 2000 both 1666. A page ending between them must neither skip nor repeat a row.
    auto writer = b.store->lock_writer();
    ASSERT_TRUE(writer->exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2499) "
        "INSERT INTO lethe_fragments (cid, size, stored_at) SELECT printf('%064x', i), 1, 1000 + i / 3 FROM n"));
  }
  ASSERT_TRUE(run_until(io, [&] { return b.tcp_address().has_value(); }));
  Node a(io, timers, {*b.tcp_address() + "/p2p/" + b.peer.to_base58()});
  // A random id with no address and no node behind it, so a request to it must fail.
  const auto ghost = p2p::PeerId::random();
  // Turns A's command queue into a page-by-page listing; the direct listings and the sync pass
  // below share it.
  const auto ask = downloads::shard_pages_over(*a.commands);

  // The first listing may meet the connection still coming up: it is asked again until it lists.
  std::optional<Result<std::vector<std::string>>> listed;
  ASSERT_TRUE(run_until(
      io, [&] { return listed && *listed; },
      [&] {
        listed.reset();
        // The coroutine gets what it needs as parameters, which are kept in its frame. The lambda
        // itself is gone after this statement, so captures would dangle once the coroutine
        // resumed.
        p2p::spawn(io, p2p::boxed([](auto listing, auto* out) -> p2p::Task<void> {
                     *out = co_await std::move(listing);
                   }(downloads::lethe_list_by_shard(ask, b.peer, "", 0), &listed)));
      }));
  // Both sizes are needed: the vector alone could hide one id lost and another repeated.
  EXPECT_EQ(std::set<std::string>((*listed)->begin(), (*listed)->end()).size(), 2500u);
  EXPECT_EQ((*listed)->size(), 2500u) << "each id once";

  std::optional<Result<std::vector<std::string>>> unreached;
  p2p::spawn(io, p2p::boxed([](auto listing, auto* out) -> p2p::Task<void> {
               *out = co_await std::move(listing);
             }(downloads::lethe_list_by_shard(ask, ghost, "", 0), &unreached)));
  ASSERT_TRUE(run_until(io, [&] { return unreached.has_value(); }));
  ASSERT_FALSE(*unreached);
  EXPECT_EQ(unreached->error().message, "outbound failure");

  auto settings = std::make_shared<LetheSettingsCell>();
  settings->set({true, 0, {}});
  // Room for 32 requests against 2,500 fragments, so the pass has to wait for space and cannot
  // finish unless the test keeps emptying the queue.
  auto [ingest_tx, ingest_rx] = p2p::channel<downloads::IngestRequest>(32);
  std::set<std::string> enqueued;
  bool ended = false;
  // The unreachable source comes first, so its error must not keep the pass from going on to B.
  // A's store was given none of these ids, so each one counts as missing.
  downloads::LetheSyncParts parts{a.store,
                                  settings,
                                  [&] { return std::vector<downloads::SyncSource>{{"lethe", ghost}, {"lethe", b.peer}}; },
                                  [ask](p2p::PeerId peer, std::string prefix, std::uint8_t bits) {
                                    return downloads::lethe_list_by_shard(ask, std::move(peer), std::move(prefix), bits);
                                  },
                                  ingest_tx,
                                  timers,
                                  [&io](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); }};
  p2p::spawn(io, p2p::boxed([](downloads::LetheSyncParts parts, bool* ended) -> p2p::Task<void> {
               auto pass = downloads::run_lethe_sync_pass(std::move(parts));
               (void)co_await std::move(pass);
               *ended = true;
             }(std::move(parts), &ended)));
  ASSERT_TRUE(run_until(io, [&] {
    // Emptied before `ended` is returned, so requests queued just before the pass finished are
    // still collected.
    while (auto request = ingest_rx.try_recv()) {
      EXPECT_EQ(request->peer_hint, b.peer);
      enqueued.insert(request->cid);
    }
    return ended;
  }));
  // A set hides repeats, so this shows that no id is missing, and the pass's own count of 2500
  // enqueued shows that none went in twice.
  EXPECT_EQ(enqueued.size(), 2500u);
  EXPECT_EQ(lines_with(captured, "pass complete: 2500 enqueued, 2500 unique CIDs seen, 2500 total reported, 1 errors"), 1u);

  a.task->stop();
  b.task->stop();
  io.run_for(10ms);
}

}  // namespace
}  // namespace corvetail::app
