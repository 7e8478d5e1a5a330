// The node's own media v2 requests: how a peer's response reaches the waiting command, and the
// repeat of a request lost with one of several connections to its peer.
#include <gtest/gtest.h>

#include "app/program/log_text.hpp"
#include "app/swarm_task/media_v2/media_v2_exchange.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/swarm_task/media_v2/media_v2_fakes.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using testing::FakeMediaV2Port;
using testing::sent_value;
using Failure = p2p::request_response::OutboundFailure;
using Message = p2p::request_response::RequestResponseMessage<core::MediaV2Request, core::MediaV2Response>;

// Requests and ledger queries in this fixture use this one cid, so a count by cid covers both a
// test's tracked and untracked ranges.
const std::string kExchangeCid(64, 'c');

// Drives one exchange by hand. The `ask_*` helpers send through the fake port and return the
// receiving end a command would wait on; `respond` and `fail` then feed in the swarm event that
// settles or repeats the request. Nothing runs in the background, so the outcome can be read as
// soon as the helper returns.
struct ExchangeTest : ::testing::Test {
  // Must stay declared before `exchange`: members are initialised in declaration order and the
  // exchange's initialiser copies this pointer. Sharing it lets a test inspect the ledger the
  // exchange writes to.
  std::shared_ptr<downloads::ChunkLedger> ledger = std::make_shared<downloads::ChunkLedger>(p2p::Instant{});
  MediaV2Exchange exchange{MediaV2ExchangeParts{std::make_shared<MediaPeerActivity>(), {}, ledger}};
  FakeMediaV2Port port;
  p2p::PeerId peer = p2p::PeerId::random();
  PeerLinks links;
  p2p::ManualTimerSource clock;

  // Sends a range request and returns its receiver. The port numbers requests from 100 upwards, so
  // the id of the one just sent is `port.next_id - 1`. The default `ledger_id` of 0 stands for a
  // request the test did not open in the ledger.
  p2p::OneshotReceiver<Result<Bytes>> ask_range(std::uint64_t offset, std::uint32_t length,
                                                std::uint64_t ledger_id = 0) {
    auto [reply, answer] = p2p::oneshot<Result<Bytes>>();
    exchange.request_range(command::RequestChunkRange{kExchangeCid, peer, offset, ledger_id, std::move(reply), length}, port,
                           clock.now());
    // The explicit move is needed because a structured binding is not moved implicitly on return.
    return std::move(answer);
  }
  p2p::OneshotReceiver<Result<core::MediaV2Meta>> ask_meta() {
    auto [reply, answer] = p2p::oneshot<Result<core::MediaV2Meta>>();
    exchange.request_meta(command::RequestMediaChunk{kExchangeCid, peer, std::move(reply)}, port);
    return std::move(answer);
  }
  // Delivers a response from `peer` under any id, whether or not that id is pending, which lets
  // tests send stale or unknown answers. The current `links` go along because the log line for a
  // received response lists them.
  void respond(std::uint64_t id, core::MediaV2Response response) {
    exchange.handle_event(MediaV2SwarmEvent::Message{peer, Message{Message::Response{{id}, std::move(response)}}}, port,
                          links, clock.now());
  }
  // Reports a request as lost. If the exchange repeats it, the repeat has already left through
  // `port` under a new id when this returns; otherwise the waiter already has its failure.
  void fail(std::uint64_t id, Failure failure) {
    exchange.handle_event(MediaV2SwarmEvent::OutboundFailure{peer, {id}, std::move(failure)}, port, links, clock.now());
  }
  void fail(std::uint64_t id, Failure::Kind kind) { fail(id, Failure{kind, std::nullopt}); }
};

TEST_F(ExchangeTest, RequestsGoOutAsTheirKindAndAreFiledUnderTheirIds) {
  auto range = ask_range(2 * 1024 * 1024, 65'536);
  auto meta = ask_meta();
  ASSERT_EQ(port.sent.size(), 2u);
  EXPECT_EQ(port.sent[0].second, core::MediaV2Request(core::MediaV2ChunkRequest{kExchangeCid, 2 * 1024 * 1024, 65'536}));
  EXPECT_EQ(port.sent[1].second, core::MediaV2Request(core::MediaV2MetaRequest{kExchangeCid}));
  EXPECT_EQ(exchange.pending_requests(), 2u);
}

// Each row: what was asked, what the peer answered, and what the waiting command receives.
TEST_F(ExchangeTest, ResponsesReachTheirWaitersOnlyWhenTheyAnswerWhatWasAsked) {
  // Exactly as long as the range asked for below, so 1000 bytes are accepted and 1001 are one too
  // many.
  const Bytes data(1000, 0x5a);
  struct Case {
    const char* name;
    core::MediaV2Response response;
    std::optional<Bytes> bytes;  // for the range waiter; none: failure `text`
    std::string text;
  };
  const std::vector<Case> range_cases{
      {"the asked range", core::MediaV2Chunk{4096, data}, data, ""},
      {"a short range at the end of the object", core::MediaV2Chunk{4096, Bytes(10, 1)}, Bytes(10, 1), ""},
      {"more bytes than asked", core::MediaV2Chunk{4096, Bytes(1001, 1)}, std::nullopt, "chunk does not match its request"},
      {"another offset", core::MediaV2Chunk{0, data}, std::nullopt, "chunk does not match its request"},
      {"an error", core::MediaV2Error{"not found"}, std::nullopt, "not found"},
      {"a META", core::MediaV2Meta{10, "image/jpeg", false}, std::nullopt, "unexpected response type"},
  };
  for (const auto& row : range_cases) {
    SCOPED_TRACE(row.name);
    auto answer = ask_range(4096, 1000);
    // The request just sent holds the last id handed out: 100 for the first row, 101 for the
    // second, and so on.
    respond(port.next_id - 1, row.response);
    auto got = sent_value(answer);
    ASSERT_TRUE(got.has_value());
    // Two layers are unwrapped here: the outer optional says that something was sent, the inner
    // result says whether it was bytes or a failure.
    if (row.bytes) {
      ASSERT_TRUE(got->has_value()) << got->error().message;
      EXPECT_EQ(**got, *row.bytes);
    } else {
      ASSERT_FALSE(got->has_value());
      EXPECT_EQ(got->error().message, row.text);
    }
  }

  auto meta = ask_meta();
  respond(port.next_id - 1, core::MediaV2Meta{123, "video/mp4", true});
  auto got = sent_value(meta);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, (core::MediaV2Meta{123, "video/mp4", true}));
  const std::vector<std::pair<core::MediaV2Response, std::string>> meta_failures{
      {core::MediaV2Error{"rate limited"}, "rate limited"}, {core::MediaV2Chunk{0, data}, "unexpected response type"}};
  for (const auto& [response, text] : meta_failures) {
    auto answer = ask_meta();
    respond(port.next_id - 1, response);
    auto failed = sent_value(answer);
    ASSERT_TRUE(failed && !*failed);
    EXPECT_EQ(failed->error().message, text);
  }
  // Answers that do not fit end their request too: the six range rows and three METAs leave
  // nothing pending.
  EXPECT_EQ(exchange.pending_requests(), 0u);
}

TEST_F(ExchangeTest, AResponseNoLongerPendingIsDroppedWithoutALine) {
  p2p::testing::LogCapture log;
  // No request was sent, and the port's ids start at 100, so 42 cannot be pending.
  respond(42, core::MediaV2Chunk{0, Bytes(3, 1)});
  EXPECT_TRUE(log.lines_with("[MEDIA-V2]").empty());
}

TEST_F(ExchangeTest, TheReceivedLineListsThePeersOpenConnections) {
  p2p::testing::LogCapture log;
  auto first = ask_meta();
  // Answered while `links` is still empty, which is why its line must end in an empty list. The
  // links are read when the response arrives, so those added next show up only in the chunk's
  // line.
  respond(port.next_id - 1, core::MediaV2Meta{5, "image/png", false});
  links[peer][p2p::ConnectionId{3}] = LinkEntry{"DIRECT:/ip4/127.0.0.1/tcp/4001", {}};
  links[peer][p2p::ConnectionId{7}] = LinkEntry{"RELAY:/p2p-circuit", {}};
  auto second = ask_range(0, 4);
  respond(port.next_id - 1, core::MediaV2Chunk{0, Bytes(4, 1)});
  const auto meta_lines = log.lines_with("Received META (5 bytes, from=media) from " + peer.to_base58());
  ASSERT_EQ(meta_lines.size(), 1u);
  EXPECT_TRUE(meta_lines[0].ends_with("| available conns: []"));
  const auto chunk_lines = log.lines_with("Received CHUNK (4 bytes)");
  ASSERT_EQ(chunk_lines.size(), 1u);
  EXPECT_TRUE(chunk_lines[0].ends_with("[conn=3:DIRECT:/ip4/127.0.0.1/tcp/4001,conn=7:RELAY:/p2p-circuit]"));
}

TEST_F(ExchangeTest, AChunkLostWithOneOfTwoConnectionsIsRepeatedTwiceThenGivenUp) {
  p2p::testing::LogCapture log;
  auto answer = ask_range(0, 1024);
  // A copy, since the repeats append to `port.sent` and may reallocate it, which would leave a
  // reference dangling.
  const core::MediaV2Request asked = port.sent.back().second;

  // Request 100 is lost and goes out again as 101; that is lost and goes out as 102. With the
  // original this makes three sends. The port reports the peer as connected, which is the
  // condition for repeating.
  fail(100, Failure::Kind::ConnectionClosed);
  fail(101, Failure::Kind::ConnectionClosed);
  ASSERT_EQ(port.sent.size(), 3u);
  for (const auto& [to, request] : port.sent) {
    EXPECT_EQ(to, peer);
    EXPECT_EQ(request, asked);
  }
  const auto short_peer = peer_id_short(peer);
  EXPECT_EQ(log.lines_with("el trozo perdido con su conexión y " + short_peer +
                           " sigue conectado por otra: se le repite (intento 2 de 3)")
                .size(),
            1u);
  EXPECT_EQ(log.lines_with("(intento 3 de 3)").size(), 1u);

  // The third loss uses up the attempts, so nothing more is sent and the waiter is told. A range
  // gets this fixed text, whereas a META's failure text names the kind of loss.
  fail(102, Failure::Kind::ConnectionClosed);
  EXPECT_EQ(port.sent.size(), 3u);
  auto got = sent_value(answer);
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error().message, "chunk request failed");
  EXPECT_EQ(exchange.pending_requests(), 0u);
  EXPECT_EQ(ledger->ledger_requests_for_cid(kExchangeCid), 0u);
}

// A lane's request is stamped sent under its ledger id before it leaves; the reply ends it
// there and leaves the note the lane takes with the bytes; one the ledger never opened is
// registered as untracked and ended the same way.
TEST_F(ExchangeTest, RangeRequestsAreStampedSentAndEndedInTheLedger) {
  // Describes chunk 1, whose range starts one chunk size into the object; the request below must
  // ask for the same range under the id the ledger returns.
  downloads::ChunkRequestSpec spec{kExchangeCid, 1, downloads::kChunkSize, downloads::kChunkSize, downloads::kLaneBackground,
                                   downloads::kUrgencyBackground, false, false};
  const auto opened = std::get<downloads::Opened>(ledger->ledger_open_request({peer}, spec, clock.now()));
  auto answer = ask_range(downloads::kChunkSize, downloads::kChunkSize, opened.request_id);
  // The clock has not moved since the request was stamped as sent, so the wait is exactly zero.
  EXPECT_EQ(ledger->ledger_wait_since(kExchangeCid, clock.now()), p2p::Duration::zero());
  auto untracked = ask_range(0, 100);
  EXPECT_EQ(ledger->ledger_requests_for_cid(kExchangeCid), 2u);

  // Moves time on so that the reply's time differs from the sending time; otherwise the check of
  // the last reply could pass with the wrong stamp.
  clock.advance(std::chrono::seconds(1));
  // Two requests are out, so `next_id - 2` is the lane's and `next_id - 1` the untracked one.
  respond(port.next_id - 2, core::MediaV2Chunk{downloads::kChunkSize, Bytes(downloads::kChunkSize, 3)});
  respond(port.next_id - 1, core::MediaV2Error{"not found"});
  EXPECT_EQ(ledger->ledger_requests_for_cid(kExchangeCid), 0u);
  auto got = sent_value(answer);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->size(), downloads::kChunkSize);
  EXPECT_EQ(ledger->ledger_last_reply_at(kExchangeCid), clock.now());
  // Chunk 1 still counts as in flight although no request is left: the note made by the reply has
  // not been taken yet.
  EXPECT_EQ(ledger->ledger_chunks_in_flight(kExchangeCid, clock.now()), (std::set<std::uint64_t>{1}));
  auto refused = sent_value(untracked);
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error().message, "not found");
}

TEST_F(ExchangeTest, TheAnswerToARepeatedRequestArrivesUnderItsNewId) {
  auto answer = ask_meta();
  fail(100, Failure::Kind::ConnectionClosed);
  // The loss of 100 has already sent the repeat as 101, so an answer under the old id must be
  // dropped. Were it matched, the waiter would receive the error "stale" instead of the META.
  respond(100, core::MediaV2Error{"stale"});
  respond(101, core::MediaV2Meta{9, "image/gif", false});
  auto got = sent_value(answer);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->size, 9u);
}

// The stream that carried the request may notice its connection's end before the behaviour
// does, and report it as its own I/O error: the request is lost with its connection all the same.
TEST_F(ExchangeTest, ARequestLostWithItsConnectionIsRepeatedHoweverTheLossIsReported) {
  for (const auto& failure : {Failure{Failure::Kind::ConnectionClosed, std::nullopt},
                              Failure::io(p2p::IoError(p2p::IoErrorKind::ConnectionAborted)),
                              Failure::io(p2p::IoError(p2p::IoErrorKind::ConnectionReset)),
                              Failure::io(p2p::IoError(p2p::IoErrorKind::BrokenPipe))}) {
    SCOPED_TRACE(failure.debug());
    p2p::testing::LogCapture log;
    auto answer = ask_meta();
    // Counted after the request itself went out, so the one extra send below can only be the
    // repeat.
    const auto sent = port.sent.size();
    fail(port.next_id - 1, failure);
    ASSERT_EQ(port.sent.size(), sent + 1);
    EXPECT_EQ(port.sent.back().second, core::MediaV2Request(core::MediaV2MetaRequest{kExchangeCid}));
    EXPECT_EQ(log.lines_with("el META perdido con su conexión").size(), 1u);
    // `next_id - 1` now names the repeat. Answering it settles the request before the next kind of
    // failure is tried.
    respond(port.next_id - 1, core::MediaV2Meta{9, "image/gif", false});
    auto got = sent_value(answer);
    ASSERT_TRUE(got && *got);
  }
}

// Only a request lost with its connection, with another one left, is worth sending again.
TEST_F(ExchangeTest, OtherFailuresAndAPeerWithoutConnectionsGiveUpAtOnce) {
  // `connected` is what the port answers about the peer. The first four rows fail with the peer
  // connected but for reasons other than a lost connection; the last two lose the connection and
  // have no other left. Both conditions are needed for a repeat.
  struct Case {
    Failure failure;
    bool connected;
    std::string text;
  };
  for (const auto& row :
       {Case{{Failure::Kind::Timeout, std::nullopt}, true, "v2 outbound failure: Timeout"},
        Case{{Failure::Kind::DialFailure, std::nullopt}, true, "v2 outbound failure: DialFailure"},
        Case{{Failure::Kind::UnsupportedProtocols, std::nullopt}, true, "v2 outbound failure: UnsupportedProtocols"},
        Case{Failure::io(p2p::IoError(p2p::IoErrorKind::TimedOut)), true,
             "v2 outbound failure: " + Failure::io(p2p::IoError(p2p::IoErrorKind::TimedOut)).debug()},
        Case{{Failure::Kind::ConnectionClosed, std::nullopt}, false, "v2 outbound failure: ConnectionClosed"},
        Case{Failure::io(p2p::IoError(p2p::IoErrorKind::ConnectionAborted)), false,
             "v2 outbound failure: " + Failure::io(p2p::IoError(p2p::IoErrorKind::ConnectionAborted)).debug()}}) {
    SCOPED_TRACE(row.text);
    port.connected = row.connected;
    auto answer = ask_meta();
    const auto sent = port.sent.size();
    fail(port.next_id - 1, row.failure);
    EXPECT_EQ(port.sent.size(), sent);
    auto got = sent_value(answer);
    ASSERT_TRUE(got && !*got);
    EXPECT_EQ(got->error().message, row.text);
  }
}

TEST_F(ExchangeTest, RepliesAreSentOnTheirChannelAndFiveLostInARowCloseThePeer) {
  // Sends one reply through the exchange. With `requester_waits` false the receiver is destroyed
  // before the reply is sent, so sending fails; with true it is handed back and outlives the send.
  auto reply = [&](bool requester_waits) {
    auto [sender, receiver] = p2p::oneshot<core::MediaV2Response>();
    std::optional<p2p::OneshotReceiver<core::MediaV2Response>> kept;
    if (requester_waits) kept.emplace(std::move(receiver));
    else { auto dropped = std::move(receiver); }
    exchange.answer(loop_event::MediaV2Reply{kExchangeCid, core::MediaV2Chunk{0, Bytes(2, 7)}, clock.now(), clock.now(),
                                             p2p::request_response::ResponseChannel<core::MediaV2Response>(
                                                 std::move(sender)),
                                             peer, true},
                    port, clock.now());
    return kept;
  };
  auto kept = reply(true);
  ASSERT_TRUE(kept);
  auto got = sent_value(*kept);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, core::MediaV2Response(core::MediaV2Chunk{0, Bytes(2, 7)}));

  for (int i = 0; i < 4; ++i) reply(false);
  // The returned receiver is discarded only after the reply has gone out, so this one still counts
  // as delivered.
  reply(true);  // a reply that goes out starts the count again
  for (int i = 0; i < 4; ++i) reply(false);
  // Eight replies have been lost by now, but never more than four in a row; a running total would
  // already have disconnected the peer.
  EXPECT_TRUE(port.disconnected.empty());
  // The fifth loss in a row, which reaches the limit and disconnects the peer exactly once.
  reply(false);
  ASSERT_EQ(port.disconnected.size(), 1u);
  EXPECT_EQ(port.disconnected[0], peer);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
