#include "p2p/protocols/request_response/handler.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "p2p/swarm/connection.hpp"
#include "tests/p2p/swarm/connection_test_support.hpp"

namespace corvetail::p2p::request_response {
namespace {

using namespace std::chrono_literals;

// A text with a 4-byte big-endian length in front.
struct TextCodec {
  using Request = std::string;
  using Response = std::string;

  static BoxFuture<IoResult<std::string>> read(AsyncStream& io) {
    return make_future<IoResult<std::string>>(
        [&io, got = Bytes(), want = std::optional<std::size_t>()](Context& cx) mutable -> Poll<IoResult<std::string>> {
          for (;;) {
            std::size_t need = want ? 4 + *want : 4;
            if (got.size() == need) {
              if (!want) {
                want = (std::size_t(got[0]) << 24) | (std::size_t(got[1]) << 16) | (std::size_t(got[2]) << 8) | got[3];
                continue;
              }
              return IoResult<std::string>(std::string(got.begin() + 4, got.end()));
            }
            std::uint8_t buffer[64];
            std::size_t take = std::min(sizeof buffer, need - got.size());
            auto read = io.poll_read(cx, MutableByteSpan(buffer, take));
            if (read.is_pending()) return pending;
            if (!read->has_value()) return IoResult<std::string>(tl::unexpected(read->error()));
            if (**read == 0) return IoResult<std::string>(io_fail(IoErrorKind::UnexpectedEof));
            got.insert(got.end(), buffer, buffer + **read);
          }
        });
  }
  static BoxFuture<IoResult<void>> write(AsyncStream& io, std::string text) {
    Bytes frame = {std::uint8_t(text.size() >> 24), std::uint8_t(text.size() >> 16), std::uint8_t(text.size() >> 8),
                   std::uint8_t(text.size())};
    frame.insert(frame.end(), text.begin(), text.end());
    return make_future<IoResult<void>>([&io, frame = std::move(frame), sent = std::size_t(0)](
                                           Context& cx) mutable -> Poll<IoResult<void>> {
      while (sent < frame.size()) {
        auto wrote = io.poll_write(cx, ByteView(frame).subspan(sent));
        if (wrote.is_pending()) return pending;
        if (!wrote->has_value()) return IoResult<void>(tl::unexpected(wrote->error()));
        sent += **wrote;
      }
      auto flushed = io.poll_flush(cx);
      if (flushed.is_pending()) return pending;
      return std::move(*flushed);
    });
  }

  BoxFuture<IoResult<Request>> read_request(const std::string&, AsyncStream& io) { return read(io); }
  BoxFuture<IoResult<Response>> read_response(const std::string&, AsyncStream& io) { return read(io); }
  BoxFuture<IoResult<void>> write_request(const std::string&, AsyncStream& io, Request r) { return write(io, std::move(r)); }
  BoxFuture<IoResult<void>> write_response(const std::string&, AsyncStream& io, Response r) {
    return write(io, std::move(r));
  }
};

using Handler = RequestResponseHandler<TextCodec>;
using Event = Handler::Event;
static_assert(ConnectionHandler<Handler>);

StreamProtocol proto(const char* name) { return *StreamProtocol::try_from_owned(name); }

std::string describe_event(const Event& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        std::string id = std::to_string(e.request_id.value);
        if constexpr (std::is_same_v<T, Event::RequestReceived>) return "received " + id + " " + e.request;
        if constexpr (std::is_same_v<T, Event::ResponseReceived>) return "response " + id + " " + e.response;
        if constexpr (std::is_same_v<T, Event::ResponseSent>) return "sent " + id;
        if constexpr (std::is_same_v<T, Event::ResponseOmitted>) return "omitted " + id;
        if constexpr (std::is_same_v<T, Event::OutboundTimedOut>) return "outbound timeout " + id;
        if constexpr (std::is_same_v<T, Event::OutboundUnsupported>) return "unsupported " + id;
        if constexpr (std::is_same_v<T, Event::OutboundFailed>) return "outbound failed " + id + " " + e.error.to_string();
        if constexpr (std::is_same_v<T, Event::InboundTimedOut>) return "inbound timeout " + id;
        return "inbound failed " + id;
      },
      event.value);
}

// Two connections over yamux, each with a request-response handler; events are collected and
// received requests kept so the test decides how to answer.
struct Peer {
  std::optional<Connection<Handler>> connection;
  std::vector<std::string> events;
  std::vector<OneshotSender<std::string>> replies;
  std::optional<ConnectionError> error;
  CountingWaker waker;

  void poll_once() {
    if (!connection || error) return;
    Context cx = waker.context();
    auto polled = connection->poll(cx);
    if (polled.is_pending()) return;
    if (!polled->has_value()) {
      error = polled->error();
      return;
    }
    auto* handler_event = std::get_if<ConnectionOutput<Event>::Handler>(&polled->value().value);
    if (handler_event == nullptr) return;
    events.push_back(describe_event(handler_event->event));
    if (auto* received = std::get_if<Event::RequestReceived>(&handler_event->event.value)) {
      replies.push_back(std::move(received->channel));
    }
  }
};

class RequestResponseTest : public ::testing::Test {
 protected:
  void start(std::vector<StreamProtocol> server_accepts, std::size_t server_capacity = 10,
             Duration timeout = 30s) {
    auto pair = test::yamux_pair();
    ConnectionSettings settings{timers, std::nullopt, 128, 600s};
    client.connection.emplace(std::move(pair.client),
                              Handler({}, TextCodec{}, timeout, new_inbound_id_counter(), 10, timers), settings);
    server.connection.emplace(
        std::move(pair.server),
        Handler(std::move(server_accepts), TextCodec{}, timeout, new_inbound_id_counter(), server_capacity, timers),
        settings);
  }
  void send(std::uint64_t id, std::string text) {
    client.connection->on_behaviour_event(OutboundRequest<std::string>{OutboundRequestId{id}, std::move(text), {proto("/echo/1")}});
  }
  void drive(int rounds = 40) {
    for (int i = 0; i < rounds; ++i) {
      client.poll_once();
      server.poll_once();
    }
  }

  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  Peer client;
  Peer server;
};

TEST_F(RequestResponseTest, AnsweredRequestEndsOnBothSides) {
  start({proto("/echo/1")});
  send(1, "ping");
  drive();
  ASSERT_EQ(server.events, (std::vector<std::string>{"received 1 ping"}));
  server.replies[0].send("pong");
  drive();
  EXPECT_EQ(server.events, (std::vector<std::string>{"received 1 ping", "sent 1"}));
  EXPECT_EQ(client.events, (std::vector<std::string>{"response 1 pong"}));
}

TEST_F(RequestResponseTest, DroppedReplySlotOmitsTheResponseAndFailsTheRequester) {
  start({proto("/echo/1")});
  send(4, "ping");
  drive();
  server.replies.clear();
  drive();
  EXPECT_EQ(server.events, (std::vector<std::string>{"received 1 ping", "omitted 1"}));
  ASSERT_EQ(client.events.size(), 1u);
  EXPECT_EQ(client.events[0].rfind("outbound failed 4", 0), 0u) << client.events[0];
}

TEST_F(RequestResponseTest, PeerWithoutTheProtocolMakesTheRequestUnsupported) {
  start({proto("/other/1")});
  send(2, "ping");
  drive();
  EXPECT_EQ(client.events, (std::vector<std::string>{"unsupported 2"}));
  EXPECT_TRUE(server.events.empty());
}

TEST_F(RequestResponseTest, UnansweredExchangeTimesOutOnBothSides) {
  start({proto("/echo/1")}, 10, 30s);
  send(3, "ping");
  drive();
  ASSERT_EQ(server.events.size(), 1u);
  timers->advance(30s);
  drive();
  EXPECT_EQ(client.events, (std::vector<std::string>{"outbound timeout 3"}));
  EXPECT_EQ(server.events, (std::vector<std::string>{"received 1 ping", "inbound timeout 1"}));
  server.replies[0].send("late");  // nowhere to go
  drive();
  EXPECT_EQ(client.events.size(), 1u);
}

TEST_F(RequestResponseTest, DeadlineWinsOverAResponseThatArrivesInTheSamePoll) {
  start({proto("/echo/1")}, 10, 30s);
  send(6, "ping");
  drive();
  server.replies[0].send("pong");
  for (int i = 0; i < 20; ++i) server.poll_once();  // the response is on its way, unread
  EXPECT_EQ(server.events, (std::vector<std::string>{"received 1 ping", "sent 1"}));
  timers->advance(30s);
  drive();
  EXPECT_EQ(client.events, (std::vector<std::string>{"outbound timeout 6"}));
}

TEST_F(RequestResponseTest, InboundStreamBeyondCapacityIsDroppedWithoutEvent) {
  start({proto("/echo/1")}, 1);
  send(1, "first");
  send(2, "second");
  drive();
  EXPECT_EQ(server.events, (std::vector<std::string>{"received 1 first"}));
  ASSERT_EQ(client.events.size(), 1u);
  EXPECT_EQ(client.events[0].rfind("outbound failed", 0), 0u) << client.events[0];
  server.replies[0].send("one");
  drive();
  EXPECT_EQ(client.events.size(), 2u);
  EXPECT_EQ(client.events[1], "response 1 one");
}

// The handler alone, driven by hand.
class HandlerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  Handler handler{{proto("/echo/1")}, TextCodec{}, 30s, new_inbound_id_counter(), 1, timers};
  CountingWaker waker;

  std::string poll() {
    Context cx = waker.context();
    auto polled = handler.poll(cx);
    if (polled.is_pending()) return "pending";
    if (std::holds_alternative<Handler::HEvent::OutboundStreamRequest>(polled->value)) return "stream request";
    return describe_event(std::get<Handler::HEvent::Notify>(polled->value).event);
  }
  void request(std::uint64_t id) {
    handler.on_behaviour_event(OutboundRequest<std::string>{OutboundRequestId{id}, "x", {proto("/echo/1")}});
  }
  void stream_failure(StreamUpgradeFailure<Infallible> failure) {
    handler.on_connection_event(Handler::ConnEvent::OutboundUpgradeError{std::monostate{}, std::move(failure)});
  }
};

TEST_F(HandlerTest, StreamOutcomesPairWithTheOldestAwaitingRequest) {
  request(1);
  request(2);
  EXPECT_EQ(poll(), "stream request");
  EXPECT_EQ(poll(), "stream request");
  stream_failure(StreamUpgradeFailure<Infallible>::timeout());
  stream_failure(StreamUpgradeFailure<Infallible>::negotiation_failed());
  EXPECT_EQ(poll(), "outbound timeout 1");
  EXPECT_EQ(poll(), "unsupported 2");
  EXPECT_EQ(poll(), "pending");
}

TEST_F(HandlerTest, OutboundStreamBeyondCapacityFailsItsRequest) {
  auto pipe1 = memory_pipe();
  auto pipe2 = memory_pipe();
  request(1);
  request(2);
  EXPECT_EQ(poll(), "stream request");
  EXPECT_EQ(poll(), "stream request");
  handler.on_connection_event(Handler::ConnEvent::OutboundNegotiated{
      ProtocolsUpgrade::Output{Negotiated::completed(std::move(pipe1.left)), "/echo/1"}, std::monostate{}});
  handler.on_connection_event(Handler::ConnEvent::OutboundNegotiated{
      ProtocolsUpgrade::Output{Negotiated::completed(std::move(pipe2.left)), "/echo/1"}, std::monostate{}});
  EXPECT_EQ(poll(), "outbound failed 2 max sub-streams reached");
}

TEST_F(HandlerTest, OnePollYieldsOneEventInTheFixedOrder) {
  auto pipe = memory_pipe();
  // A finished exchange: an outbound exchange whose peer end is gone fails at once.
  request(7);
  EXPECT_EQ(poll(), "stream request");
  pipe.right.reset();
  handler.on_connection_event(Handler::ConnEvent::OutboundNegotiated{
      ProtocolsUpgrade::Output{Negotiated::completed(std::move(pipe.left)), "/echo/1"}, std::monostate{}});
  // A queued event, then a queued request.
  request(8);
  EXPECT_EQ(poll().rfind("outbound failed 7", 0), 0u);
  EXPECT_EQ(poll(), "stream request");
  stream_failure(StreamUpgradeFailure<Infallible>::io(IoError(IoErrorKind::ConnectionReset, "reset")));
  request(9);
  EXPECT_EQ(poll(), "outbound failed 8 reset");
  EXPECT_EQ(poll(), "stream request");
  EXPECT_EQ(poll(), "pending");
}

}  // namespace
}  // namespace corvetail::p2p::request_response
