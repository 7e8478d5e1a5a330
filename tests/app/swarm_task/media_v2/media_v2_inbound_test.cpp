// A peer's media v2 requests on the network task: refused with their error text (at once, or 10 s
// later past the rate limit), or handed to a serving job, in the order rate window, length
// bound, id.
#include <gtest/gtest.h>

#include "app/downloads/ledger/chunk_reply_delivery.hpp"
#include "app/swarm_task/media_v2/media_v2_admission.hpp"
#include "app/swarm_task/media_v2/media_v2_exchange.hpp"
#include "core/media/object_names.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/swarm_task/media_v2/media_v2_fakes.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;
using testing::FakeMediaV2Port;
using testing::sent_value;
using Message = p2p::request_response::RequestResponseMessage<core::MediaV2Request, core::MediaV2Response>;

const std::string kPiece = std::string(32, 'a') + std::string(32, 'F');

struct InboundTest : ::testing::Test {
  InboundTest() {
    MediaV2ExchangeParts parts;
    parts.activity = activity;
    parts.start_serving = [this](MediaV2ServeJob job) { jobs.push_back(std::move(job)); };
    exchange.emplace(std::move(parts));
  }

  /// The error text the request was refused with, "(held)" when it waits for a copy test,
  /// "(kept)" when its refusal waits (its answer then goes to `kept`); none when it went to a
  /// serving job.
  std::optional<std::string> ask(core::MediaV2Request request, const p2p::PeerId& from) {
    auto [sender, receiver] = p2p::oneshot<core::MediaV2Response>();
    const auto served = jobs.size();
    const auto held = exchange->held_requests();
    exchange->handle_event(
        MediaV2SwarmEvent::Message{
            from, Message{Message::Request{{1}, std::move(request),
                                           p2p::request_response::ResponseChannel<core::MediaV2Response>(
                                               std::move(sender))}}},
        port, links, clock.now());
    if (jobs.size() > served) return std::nullopt;
    if (exchange->held_requests() > held) return "(held)";
    p2p::CountingWaker waker;
    auto cx = waker.context();
    auto polled = receiver.poll(cx);
    if (polled.is_pending()) {
      kept.push_back(std::move(receiver));
      return "(kept)";
    }
    const auto answer = polled.take();
    if (!answer) return "(no answer)";
    const auto* error = std::get_if<core::MediaV2Error>(&*answer);
    return error ? error->message : "(not an error)";
  }
  std::optional<std::string> ask(core::MediaV2Request request) { return ask(std::move(request), peer); }

  /// The texts the kept refusals were answered with so far, in the order they were kept.
  std::vector<std::string> kept_answers() {
    std::vector<std::string> texts;
    p2p::CountingWaker waker;
    auto cx = waker.context();
    for (auto& answer : kept) {
      auto polled = answer.poll(cx);
      if (polled.is_pending()) continue;
      const auto reply = polled.take();
      const auto* error = reply ? std::get_if<core::MediaV2Error>(&*reply) : nullptr;
      texts.push_back(error ? error->message : "(not an error)");
    }
    return texts;
  }

  std::shared_ptr<MediaPeerActivity> activity = std::make_shared<MediaPeerActivity>();
  std::vector<MediaV2ServeJob> jobs;
  std::vector<p2p::OneshotReceiver<core::MediaV2Response>> kept;
  std::optional<MediaV2Exchange> exchange;
  FakeMediaV2Port port;
  PeerLinks links;
  p2p::ManualTimerSource clock;
  p2p::PeerId peer = p2p::PeerId::random();
};

TEST(PieceId, IsSixtyFourHexDigitsOfEitherCase) {
  EXPECT_TRUE(core::is_piece_id(kPiece));
  EXPECT_TRUE(core::is_piece_id(std::string(64, '0')));
  for (const auto& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", std::string(),
                          std::string(62, 'a') + "é"}) {
    EXPECT_FALSE(core::is_piece_id(bad)) << bad;
  }
}

TEST_F(InboundTest, EachRequestIsServedOrRefusedWithItsText) {
  struct Case {
    const char* name;
    core::MediaV2Request request;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases{
      {"META of a piece", core::MediaV2MetaRequest{kPiece}, std::nullopt},
      {"META of 63 characters", core::MediaV2MetaRequest{std::string(63, 'a')}, "not found"},
      {"META of 65 characters", core::MediaV2MetaRequest{std::string(65, 'a')}, "not found"},
      {"META with a g", core::MediaV2MetaRequest{std::string(63, 'a') + "g"}, "not found"},
      {"CHUNK of 4 MiB", core::MediaV2ChunkRequest{kPiece, 0, 4'194'304}, std::nullopt},
      {"CHUNK one byte over", core::MediaV2ChunkRequest{kPiece, 0, 4'194'305}, "chunk too large"},
      {"CHUNK too long with a bad id", core::MediaV2ChunkRequest{"x", 0, 4'194'305}, "chunk too large"},
      {"CHUNK with a bad id", core::MediaV2ChunkRequest{std::string(63, 'a'), 0, 10}, "not found"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(ask(row.request), row.refusal) << row.name;
  }
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].request, core::MediaV2Request(core::MediaV2ChunkRequest{kPiece, 0, 4'194'304}));
  EXPECT_EQ(jobs[1].peer, peer);
  EXPECT_EQ(jobs[1].received_at, clock.now());
  EXPECT_EQ(activity->last_seen(peer), clock.now());
}

// Past the limit a refusal waits 10 s for the upkeep to answer it: a peer looping over its
// requests asks no faster than its answers come.
TEST_F(InboundTest, SixThousandRequestsAMinuteAreServedAndTheNextAreRefusedTenSecondsLater) {
  p2p::testing::LogCapture log;
  const p2p::PeerId other = p2p::PeerId::random();
  for (int i = 0; i < 5'999; ++i) ASSERT_EQ(ask(core::MediaV2MetaRequest{kPiece}), std::nullopt);
  EXPECT_EQ(ask(core::MediaV2ChunkRequest{kPiece, 0, 1}), std::nullopt) << "the 6,000th";
  EXPECT_EQ(ask(core::MediaV2MetaRequest{kPiece}), "(kept)") << "the 6,001st";
  // Over the limit the window comes first: neither the length nor the id is looked at.
  EXPECT_EQ(ask(core::MediaV2ChunkRequest{"x", 0, 4'194'305}), "(kept)");
  EXPECT_EQ(ask(core::MediaV2MetaRequest{kPiece}, other), std::nullopt) << "another peer has its own window";
  for (int i = 0; i < 238; ++i) ask(core::MediaV2MetaRequest{kPiece});  // up to 6,240
  // A flood of META is told at every 120th count; CHUNK floods are not told at all.
  const auto warnings = log.lines_with("[RATE-LIMIT] " + peer.to_base58() + " flooding V2 media (");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("(6120 reqs/60s)"), std::string::npos);
  EXPECT_NE(warnings[1].find("(6240 reqs/60s)"), std::string::npos);
  EXPECT_EQ(exchange->refusals_kept(), 240u);

  clock.advance(kRefusalKeptFor - 1ms);
  exchange->tick(clock.now());
  EXPECT_TRUE(kept_answers().empty());
  clock.advance(1ms);
  exchange->tick(clock.now());
  EXPECT_EQ(kept_answers(), std::vector<std::string>(240, "rate limited"));
  EXPECT_EQ(exchange->refusals_kept(), 0u);

  clock.advance(49s);
  EXPECT_EQ(ask(core::MediaV2MetaRequest{kPiece}), "(kept)") << "59 s into the window";
  clock.advance(1s);
  EXPECT_EQ(ask(core::MediaV2MetaRequest{kPiece}), std::nullopt) << "a new window after 60 s";
}

// While the node tests a peer's copy of bytes 5000..9095 of an object, no peer is served a
// CHUNK meeting them, neither the tested one nor any other (a second id of the same node): the
// request is held, not refused, and served once the test ends. The rest of the object, other
// objects and a range placed at the end of the offsets (judged without overflowing) are served
// as ever, and an ordinary range request of the node holds nothing back. A test ends with its
// answer, or unanswered when its 10 s are up: at the upkeep, or when the answer comes later.
TEST_F(InboundTest, BytesUnderACopyTestAreHeldFromEveryPeerUntilTheTestEnds) {
  const std::string other_piece(64, 'b');
  const p2p::PeerId second_id = p2p::PeerId::random();
  struct Row {
    const char* name;
    core::MediaV2ChunkRequest chunk;
    p2p::PeerId from;
    bool held;
  };
  const std::vector<Row> rows{
      {"the tested range, by the tested peer", {kPiece, 5000, 4096}, peer, true},
      {"the tested range, by another id", {kPiece, 5000, 4096}, second_id, true},
      {"its first byte", {kPiece, 4000, 1001}, second_id, true},
      {"its last byte", {kPiece, 9095, 4'194'304}, second_id, true},
      {"the byte before it", {kPiece, 4000, 1000}, second_id, false},
      {"the byte after it", {kPiece, 9096, 100}, second_id, false},
      {"at the end of the offsets", {kPiece, UINT64_MAX - 10, 4'194'304}, second_id, false},
      {"another object", {other_piece, 5000, 4096}, second_id, false},
  };
  const Bytes tested_bytes(4096, 0x5a);
  enum class End { Answered, TimeUp, AnsweredLate, NoTest };
  const struct {
    const char* name;
    End end;
  } ends[] = {{"answered in time", End::Answered},
              {"its 10 s up at the upkeep", End::TimeUp},
              {"answered after its 10 s", End::AnsweredLate},
              {"an ordinary range request", End::NoTest}};
  for (const auto& way : ends) {
    SCOPED_TRACE(way.name);
    jobs.clear();
    exchange.emplace(MediaV2ExchangeParts{activity, [this](MediaV2ServeJob job) { jobs.push_back(std::move(job)); }});
    auto [reply, answer] = p2p::oneshot<Result<Bytes>>();
    const auto limit = way.end == End::NoTest ? p2p::Duration::zero() : p2p::Duration(10s);
    exchange->request_range(command::RequestChunkRange{kPiece, peer, 5000, 0, std::move(reply), 4096, limit}, port,
                            clock.now());
    const auto test_id = port.next_id - 1;
    std::size_t held = 0;
    for (const auto& row : rows) {
      const bool served = ask(row.chunk, row.from) == std::nullopt;
      const bool is_held = row.held && way.end != End::NoTest;
      EXPECT_EQ(served, !is_held) << row.name;
      held += is_held ? 1 : 0;
    }
    EXPECT_EQ(exchange->held_requests(), held);
    EXPECT_EQ(exchange->tests_bytes_of(kPiece, clock.now()), way.end != End::NoTest);
    const auto served_before = jobs.size();

    const auto respond = [&] {
      exchange->handle_event(MediaV2SwarmEvent::Message{peer, Message{Message::Response{
                                                                  {test_id}, core::MediaV2Chunk{5000, tested_bytes}}}},
                             port, links, clock.now());
    };
    if (way.end == End::Answered || way.end == End::NoTest) {
      clock.advance(9s);
      exchange->tick(clock.now());
      EXPECT_EQ(jobs.size(), served_before) << "nine seconds in, still held";
      respond();
    } else {
      clock.advance(10s);
      EXPECT_FALSE(exchange->tests_bytes_of(kPiece, clock.now()));
      if (way.end == End::TimeUp) {
        exchange->tick(clock.now());
      } else {
        respond();
      }
    }
    EXPECT_EQ(exchange->held_requests(), 0u);
    EXPECT_EQ(jobs.size(), served_before + held) << "what was held is served now";
    auto outcome = sent_value(answer);
    ASSERT_TRUE(outcome.has_value());
    if (way.end == End::Answered || way.end == End::NoTest) {
      ASSERT_TRUE(outcome->has_value());
      EXPECT_EQ(**outcome, tested_bytes);
    } else {
      ASSERT_FALSE(outcome->has_value()) << "bytes that may have gone out meanwhile prove nothing";
      EXPECT_EQ(outcome->error().message, downloads::kChunkRequestFailed) << "an unanswered test";
    }
    EXPECT_EQ(ask(core::MediaV2ChunkRequest{kPiece, 5000, 4096}, second_id), std::nullopt) << "once ended, served";
  }
}

// Any peer can break its own exchanges at will; the lines it makes stay within their budget.
TEST_F(InboundTest, AStormOfInboundFailuresWritesABoundedNumberOfLines) {
  p2p::testing::LogCapture log;
  for (std::uint64_t i = 0; i < 200; ++i) {
    exchange->handle_event(
        MediaV2SwarmEvent::InboundFailure{p2p::PeerId::random(), {i},
                                          {p2p::request_response::InboundFailure::Kind::ConnectionClosed, {}}},
        port, links, clock.now());
  }
  const auto written = log.lines_with("[MEDIA-V2] InboundFailure from").size();
  EXPECT_GE(written, 1u);
  EXPECT_LE(written, static_cast<std::size_t>(p2p::kLogBudgetLines));
}

TEST(MediaRateWindowTable, AFullTableMakesRoomWithRunOutWindowsThenTheOldest) {
  MediaRateWindow window(3);
  p2p::ManualTimerSource clock;
  const auto a = p2p::PeerId::random(), b = p2p::PeerId::random(), c = p2p::PeerId::random();
  window.count_request(a, clock.now());
  window.count_request(a, clock.now());
  clock.advance(30s);
  window.count_request(c, clock.now());
  clock.advance(1s);
  window.count_request(b, clock.now());
  clock.advance(30s);  // a's window ran out; b's and c's did not
  window.count_request(p2p::PeerId::random(), clock.now());
  EXPECT_EQ(window.size(), 3u);
  EXPECT_EQ(window.count_request(b, clock.now()), 2u) << "b kept its window";
  window.count_request(p2p::PeerId::random(), clock.now());  // none ran out: the oldest, c, goes
  EXPECT_EQ(window.size(), 3u);
  EXPECT_EQ(window.count_request(b, clock.now()), 3u);
  EXPECT_EQ(window.count_request(c, clock.now()), 1u) << "c starts anew";
}

TEST(MediaPeerActivityTable, KeepsTheLatestInstantAndPushesOutTheLongestSilent) {
  MediaPeerActivity activity(2);
  p2p::ManualTimerSource clock;
  const auto a = p2p::PeerId::random(), b = p2p::PeerId::random(), c = p2p::PeerId::random();
  activity.note(a, clock.now());
  clock.advance(1s);
  activity.note(b, clock.now());
  clock.advance(1s);
  activity.note(a, clock.now());
  activity.note(c, clock.now());
  EXPECT_EQ(activity.last_seen(a), clock.now());
  EXPECT_EQ(activity.last_seen(b), std::nullopt);
  EXPECT_EQ(activity.last_seen(c), clock.now());
}

}  // namespace
}  // namespace corvetail::app::swarm_task
