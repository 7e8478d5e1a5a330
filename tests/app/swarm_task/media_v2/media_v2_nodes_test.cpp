// Media v2 between two real nodes on loopback: one node asks, the other serves an object from
// its media folder. What arrives is checked against the file as dd and sha256sum read it; what
// the serving node tells its upload tracker of an own file as the other pulls it.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "app/downloads/express/segment_window.hpp"
#include "app/network_task/network_task.hpp"
#include "app/program/log_text.hpp"
#include "app/swarm_task/media_v2/rate_refusals.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "app/upload_tracking/network_uploads_task.hpp"
#include "core/store/lethe_fragments.hpp"
#include "core/crypto/sha256.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/loopback_node_loop.hpp"
#include "tests/app/swarm_task/loopback_node.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;
using corvetail::testing::LoopbackDialsAllowed;
using corvetail::testing::run_until;
using testing::Node;

constexpr std::uint32_t kMiB = 1024 * 1024;
const std::string kCid = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

/// The one-shot's value once it has come; none while it has not.
template <class T>
std::optional<std::optional<T>> arrived(p2p::OneshotReceiver<T>& answer) {
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = answer.poll(cx);
  if (polled.is_pending()) return std::nullopt;
  return polled.take();
}

/// What a shell command prints, or the test fails saying which command could not run.
std::string shell_output(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run: " << command;
    return output;
  }
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  EXPECT_EQ(::pclose(pipe), 0) << "failed: " << command;
  return output;
}

std::string sha256sum_of(const std::string& dd_command) {
  const auto printed = shell_output(dd_command + " | sha256sum");
  return printed.substr(0, printed.find(' '));
}

class MediaV2Nodes : public ::testing::Test {
 protected:
  MediaV2Nodes() {
    b.emplace(io, timers, std::vector<std::string>{});
    if (!run_until(io, [&] { return b->tcp_address().has_value(); })) throw std::runtime_error("B never listened");
    a.emplace(io, timers, std::vector<std::string>{*b->tcp_address() + "/p2p/" + b->peer.to_base58()});
    std::optional<p2p::OneshotReceiver<std::vector<p2p::PeerId>>> asked;
    const bool connected = run_until(
        io,
        [&] {
          auto peers = asked ? arrived(*asked) : std::nullopt;
          if (peers) asked.reset();
          return peers && *peers && std::find((*peers)->begin(), (*peers)->end(), b->peer) != (*peers)->end();
        },
        [&] {
          auto [reply, answer] = p2p::oneshot<std::vector<p2p::PeerId>>();
          asked.emplace(std::move(answer));
          a->send(SwarmCommand{command::GetConnectedPeers{std::move(reply)}});
        });
    if (!connected) throw std::runtime_error("A never connected to B");
  }
  ~MediaV2Nodes() override {
    a->task->stop();
    b->task->stop();
    io.run_for(10ms);
  }

  /// B's object: `size` random bytes with its MIME type beside it, in B's media folder.
  std::filesystem::path store_on_b(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    const auto media = b->folder.path() / "media";
    std::filesystem::create_directories(media);
    std::ofstream(media / kCid, std::ios::binary) << bytes;
    std::ofstream(media / (kCid + ".mime"), std::ios::binary) << "video/mp4";
    return media / kCid;
  }

  template <class T>
  Result<T> wait(p2p::OneshotReceiver<Result<T>>& answer) {
    std::optional<std::optional<Result<T>>> got;
    if (!run_until(io, [&] { return (got = arrived(answer)).has_value(); })) return fail("no answer in time");
    if (!*got) return fail("reply dropped");
    return std::move(**got);
  }
  Result<core::MediaV2Meta> meta(const std::string& cid) {
    auto [reply, answer] = p2p::oneshot<Result<core::MediaV2Meta>>();
    a->send(SwarmCommand{command::RequestMediaChunk{cid, b->peer, std::move(reply)}});
    return wait(answer);
  }
  Result<Bytes> range(std::uint64_t offset, std::uint32_t length) {
    auto [reply, answer] = p2p::oneshot<Result<Bytes>>();
    a->send(SwarmCommand{command::RequestChunkRange{kCid, b->peer, offset, 0, std::move(reply), length}});
    return wait(answer);
  }


  LoopbackDialsAllowed loopback_dials;
  asio::io_context io;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::optional<Node> b;
  std::optional<Node> a;
};

TEST_F(MediaV2Nodes, MetaAndChunksAreTheObjectAsDdReadsIt) {
  const auto file = store_on_b(5 * kMiB + 12'345).string();

  auto info = meta(kCid);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(std::to_string(info->size) + "\n", shell_output("dd if=" + file + " status=none | wc -c"));
  EXPECT_EQ(info->mime, "video/mp4");
  EXPECT_FALSE(info->from_lethe);

  // Whole chunks of 2 MiB, the last one short, then a chunk of the full 4 MiB a peer may ask.
  for (std::uint64_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    auto chunk = range(index * 2 * kMiB, 2 * kMiB);
    ASSERT_TRUE(chunk) << chunk.error().message;
    EXPECT_EQ(hex_encode(core::sha256(*chunk)),
              sha256sum_of("dd if=" + file + " bs=2M skip=" + std::to_string(index) + " count=1 status=none"));
  }
  auto largest = range(kMiB, 4 * kMiB);
  ASSERT_TRUE(largest) << largest.error().message;
  EXPECT_EQ(largest->size(), 4 * kMiB);
  EXPECT_EQ(hex_encode(core::sha256(*largest)),
            sha256sum_of("dd if=" + file + " bs=1M skip=1 count=4 status=none"));
}

TEST_F(MediaV2Nodes, RefusalsTravelAsTheirTexts) {
  store_on_b(1000);
  auto too_large = range(0, 4 * kMiB + 1);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message, "chunk too large");

  auto short_id = meta(kCid.substr(1));
  ASSERT_FALSE(short_id);
  EXPECT_EQ(short_id.error().message, "not found");

  auto absent = meta(std::string(64, 'f'));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "not found");
}

TEST_F(MediaV2Nodes, TheSixThousandAndFirstRequestOfAMinuteIsRateLimitedTenSecondsLater) {
  // Refused ids are answered without touching B's disk, and count like any other request.
  // They go in bursts below what one connection takes in at once (128 streams negotiating and
  // 256 waiting in the multiplexer): B resets the excess of a larger burst, which is not what is
  // tested here.
  const std::string refused(63, 'a');
  constexpr int kBatch = 100;
  int asked = 0;
  while (asked < 6'000) {
    std::vector<p2p::OneshotReceiver<Result<core::MediaV2Meta>>> answers;
    for (int i = 0; i < kBatch; ++i, ++asked) {
      auto [reply, answer] = p2p::oneshot<Result<core::MediaV2Meta>>();
      a->send(SwarmCommand{command::RequestMediaChunk{refused, b->peer, std::move(reply)}});
      answers.push_back(std::move(answer));
    }
    for (auto& answer : answers) {
      auto got = wait(answer);
      ASSERT_FALSE(got);
      ASSERT_EQ(got.error().message, "not found") << "request " << asked;
    }
  }
  // Past the limit B keeps its answer 10 s and sends it at its next upkeep, so that a peer
  // asking again as soon as it is answered asks no faster than that.
  auto [reply, answer] = p2p::oneshot<Result<core::MediaV2Meta>>();
  const auto sent_at = timers->now();
  a->send(SwarmCommand{command::RequestMediaChunk{refused, b->peer, std::move(reply)}});
  std::optional<std::optional<Result<core::MediaV2Meta>>> over;
  ASSERT_TRUE(run_until(io, [&] { return (over = arrived(answer)).has_value(); }, [&] { timers->advance(1s); }));
  ASSERT_TRUE(*over);
  ASSERT_FALSE(**over);
  EXPECT_EQ((**over).error().message, "rate limited");
  EXPECT_GE(timers->now() - sent_at, kRefusalKeptFor);
}

TEST_F(MediaV2Nodes, TheExpressLanesWindowPiecesComeBackAsTheFileHoldsThem) {
  const auto file = store_on_b(5 * kMiB).string();
  // A segment window across chunks 0 and 1, cut as the express lane cuts one run.
  constexpr std::uint64_t kStart = kMiB + 12'345;
  constexpr std::uint64_t kEnd = 3 * kMiB + 777;
  app::downloads::DownloadJob job;
  job.cid = kCid;
  job.total_size = 5 * kMiB;
  job.chunk_bitmap.assign(3, 0);
  app::downloads::RangeBuffer buffer(timers);
  const auto missing = app::downloads::window_missing_ranges(job, kStart, kEnd, {}, buffer, app::downloads::kChunkSize);
  const auto pieces = app::downloads::window_run_pieces(missing);
  ASSERT_EQ(pieces.size(), 6u);
  std::uint64_t at = kStart;
  for (const auto& piece : pieces) {
    SCOPED_TRACE(piece.offset);
    EXPECT_EQ(piece.offset, at);
    at = piece.end();
    auto bytes = range(piece.offset, static_cast<std::uint32_t>(piece.length));
    ASSERT_TRUE(bytes) << bytes.error().message;
    ASSERT_EQ(bytes->size(), piece.length);
    EXPECT_EQ(buffer.range_buffer_insert(kCid, piece.offset, *bytes), piece.length);
  }
  EXPECT_EQ(at, kEnd);
  const auto window = app::downloads::RangeBuffer::assemble_range(buffer.pieces_overlapping(kCid, kStart, kEnd), kStart,
                                                                  kEnd);
  ASSERT_TRUE(window);
  EXPECT_EQ(hex_encode(core::sha256(*window)),
            sha256sum_of("tail -c +" + std::to_string(kStart + 1) + " " + file + " | head -c " +
                         std::to_string(kEnd - kStart)));
}

// B's own file, tracked as the media send tracks it, pulled by A, a storage node in B's eyes:
// each CHUNK B serves is noted, so what B shows of the file grows with what A took before any
// node confirmed it, and once A asked for the whole file B asks A whether it holds a copy.
TEST_F(MediaV2Nodes, ChunksServedOfAnOwnFileShowAsSentAndTheWholeFileBringsTheNodeCheck) {
  constexpr std::uint64_t kSize = 6 * kMiB;
  store_on_b(kSize);
  auto uploads = b->context->network_uploads;
  uploads->track_upload_now(kCid, "video/mp4", kSize);

  NetworkUploadsParts parts;
  parts.uploads = uploads;
  parts.store = b->store;
  parts.data_folder = b->folder.path();
  parts.timers = timers;
  parts.storage_nodes = [&] { return std::vector<p2p::PeerId>{a->peer}; };
  std::vector<std::vector<std::string>> asked;
  std::size_t answered = 0;
  parts.has_cids = [&](std::vector<std::string> cids, p2p::PeerId node) {
    asked.push_back(cids);
    auto [reply, answer] = p2p::oneshot<Bytes>();
    b->send(SwarmCommand{command::LetheHasCids{std::move(cids), std::move(node), std::move(reply)}});
    return p2p::make_future<std::optional<Bytes>>(
        [&answered, answer = std::move(answer)](p2p::Context& cx) mutable -> p2p::Poll<std::optional<Bytes>> {
          auto polled = answer.poll(cx);
          if (polled.is_pending()) return p2p::pending;
          ++answered;
          return polled.take();
        });
  };
  parts.spawn = [&](p2p::BoxFuture<void> check) { p2p::spawn(io, std::move(check)); };
  // The test of the copy a node claims has tests of its own; here A's copy stands.
  parts.shows_copy = [](p2p::PeerId, std::string) { return p2p::ready_future(CopyCheck::Shown); };
  const auto shown = parts.snapshot;
  p2p::spawn(io, p2p::boxed(run_network_uploads(std::move(parts))));
  for (int round = 0; round < 10; ++round) io.poll();
  a->context->lethe.settings->set({true, 0, {}});

  // One tick of the upkeep, then what `get_network_uploads` answers of the file.
  const auto tick = [&] {
    timers->advance(500ms);
    for (int round = 0; round < 10; ++round) io.poll();
    const auto snapshot = shown->get();
    return snapshot.items.empty() ? UploadView{} : snapshot.items.front();
  };
  auto view = tick();
  EXPECT_EQ(view.state, "waiting");
  EXPECT_EQ(view.bytes_confirmed, std::optional<std::uint64_t>(0));

  // A's first chunk may still be on its way; each later one proves the one before arrived.
  std::vector<std::optional<std::uint64_t>> shown_bytes;
  for (std::uint64_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    if (index == 2) {
      // A keeps what it pulled, as a storage node does.
      ASSERT_TRUE(core::insert_lethe_fragment(*a->store, kCid, "video/mp4", kSize, "", 0));
    }
    ASSERT_TRUE(range(index * 2 * kMiB, 2 * kMiB));
    view = tick();
    EXPECT_EQ(view.state, "uploading");
    shown_bytes.push_back(view.bytes_confirmed);
    if (index < 2) {
      EXPECT_TRUE(asked.empty()) << "no node is asked before it took the whole file";
    }
  }
  EXPECT_EQ(shown_bytes,
            (std::vector<std::optional<std::uint64_t>>{std::nullopt, 2 * kMiB, 4 * kMiB}));

  ASSERT_EQ(asked, std::vector<std::vector<std::string>>{{kCid}}) << "the whole file went out: A is asked";
  ASSERT_TRUE(run_until(io, [&] { return answered == 1; }));
  view = tick();
  EXPECT_EQ(view.state, "confirmed");
  EXPECT_EQ(view.bytes_confirmed, std::optional<std::uint64_t>(kSize));
}

}  // namespace
}  // namespace corvetail::app::swarm_task
