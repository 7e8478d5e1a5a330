// One node call, peer to peer first and by HTTP when that can cure the failure, then pacing
// and the repeats after a 429 on the hand-driven clock. The two legs are scripted: each call
// takes the next answer it was given and is kept for the test to look at.
#include "app/pchat/transport/node_transport.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "app/pchat/transport/node_signing.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;
namespace wire = core::store_wire;

struct StoreCall {
  wire::StoreOp op;
  core::StoreNode node;
  p2p::Duration deadline;
};

// Stands in for both ways to reach a node. The closures keep a pointer to this object, so it must
// outlive the transports it hands out; resetting it with legs = {} is fine because that assigns in
// place and the address stays the same.
class ScriptedLegs {
 public:
  // Answers are taken from the front without a check for an empty queue, so a test must push one
  // before each call that will reach that leg.
  std::deque<NodeCallResult> http_answers;
  std::deque<core::StoreCallResult> store_answers;
  std::vector<std::pair<std::string, NodeRequest>> http_calls;
  std::vector<StoreCall> store_calls;

  NodeTransport transport(std::shared_ptr<p2p::TimerSource> timers, std::shared_ptr<core::RelayMemory> directory) {
    NodeTransport transport;
    transport.timers = std::move(timers);
    transport.directory = std::move(directory);
    transport.http = [this](std::string base, NodeRequest request) {
      http_calls.emplace_back(std::move(base), std::move(request));
      auto answer = std::move(http_answers.front());
      http_answers.pop_front();
      // The future is ready from the start, so a call over these legs is never pending because of
      // the network; what it waits for can then only be the clock.
      return p2p::ready_future<NodeCallResult>(std::move(answer));
    };
    transport.store = [this](wire::StoreOp op, core::StoreNode node, p2p::Duration deadline) {
      store_calls.push_back({std::move(op), std::move(node), deadline});
      auto answer = std::move(store_answers.front());
      store_answers.pop_front();
      return p2p::ready_future<core::StoreCallResult>(std::move(answer));
    };
    return transport;
  }
};

NodeResponse answer(std::uint16_t status, std::string body = "", NodeHeaders headers = {}) {
  return NodeResponse{status, std::move(headers), to_bytes(body)};
}

// The space after the status stays when the body is empty, which is why expected texts such as
// "status 200 " end in one.
std::string kind_of(const NodeCallResult& result) {
  if (result) return "status " + std::to_string(result->status) + " " + std::string(as_text(result->body));
  return result.error().text();
}

/// Polls `task` until it ends; fails the test when it waits for the clock.
template <class T>
T run_now(p2p::Task<T> task) {
  p2p::CountingWaker waker;
  auto cx = waker.context();
  // A single poll does it, since the scripted legs answer at once. A pending result means a timer
  // was armed that nobody advances here, so the test is marked failed and gets a default value
  // instead of hanging.
  auto polled = task.poll(cx);
  EXPECT_TRUE(polled.is_ready()) << "the call waits for the clock";
  return polled.is_ready() ? polled.take() : T{};
}

class NodeTransportTest : public ::testing::Test {
 protected:
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<core::RelayMemory> directory = std::make_shared<core::RelayMemory>();
  ScriptedLegs legs;
  p2p::PeerId peer = p2p::PeerId::random();
  p2p::Multiaddr address = *p2p::Multiaddr::parse("/ip4/127.0.0.1/tcp/4001");
  p2p::testing::LogCapture log;

  // Tells the directory that the peer speaks the store protocol and at which address. Tests that
  // swap in a new RelayMemory call this again by hand, because the new one knows no peers.
  void SetUp() override { directory->note_store_node(peer, {std::string(core::kStoreProtocol)}, {address}, timers->now()); }
  std::string peer_node() const { return core::peer_node_name(peer); }
  // Gives the peer an HTTP address to fall back on. The final '/' is there on purpose: the calls
  // are expected to go out to the URL without it.
  void know_url() { directory->map_nerve_url_to_peer("http://node.lan:8080/", peer); }
  // With with_directory false the transport gets a null directory, and the node name is then used
  // as a base URL without any lookup.
  NodeCallResult call(std::string node, NodeRequest request, bool with_directory = true) {
    return run_now(call_node(legs.transport(timers, with_directory ? directory : nullptr), std::move(node), std::move(request)));
  }
  // Builds a write that can travel by either leg. The signature headers are what give it a store
  // form, as the test that clears them shows. Each call makes a new key, so two results never
  // carry the same signature.
  static NodeRequest put_delivery() {
    auto key = p2p::Keypair::generate_ed25519();
    const std::string path = "/inbox/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA/delivery";
    auto headers = sign_node_request(key, NodeMethod::Put, path, to_bytes("sealed"), 1'700'000'000);
    return NodeRequest{NodeMethod::Put, path, *headers, to_bytes("sealed"), std::nullopt};
  }
};

// HTTP takes over when the peer was not dialled or lacks the store protocol, and then only if the
// directory knows a URL for it. A timeout, a closed connection, a refusal or a reply of the wrong
// type ends the call with that result, even though a URL is known.
TEST_F(NodeTransportTest, APeerNodeIsAskedPeerToPeerAndByHttpOnlyWhenThatCanCureTheFailure) {
  using Err = core::StoreCallError;
  const auto ok = [] {
    wire::Answer stored;
    stored.status = 200;
    stored.retry_after = 3;
    return core::StoreCallResult(wire::StoreReply(stored));
  };
  struct Case {
    std::string what;
    core::StoreCallResult store;
    bool url_known;
    std::string expected;
    bool by_http;
  };
  // In the last row a HelloReply is a well-formed reply but no answer to a delivery write, hence
  // BadAnswer; the same reply is right for GET /health in the next test.
  const std::vector<Case> cases = {
      {"answered", ok(), true, "status 200 ", false},
      {"not dialled, no URL", tl::unexpected(Err{Err::NoRoute{"el marcado falló"}}), false,
       "Failed(sin camino al nodo (el marcado falló))", false},
      {"not dialled", tl::unexpected(Err{Err::NoRoute{"el marcado falló"}}), true, "status 201 {}", true},
      {"no store protocol", tl::unexpected(Err{Err::ProtocolUnsupported{}}), true, "status 201 {}", true},
      {"timed out", tl::unexpected(Err{Err::Timeout{}}), true, "Timeout", false},
      {"connection closed", tl::unexpected(Err{Err::ProtocolFailure{"la conexión se cerró"}}), true,
       "Failed(fallo del protocolo de almacén (la conexión se cerró))", false},
      {"refused", core::StoreCallResult(wire::StoreReply(wire::Refused::because(wire::RefuseReason::Busy))), true,
       "Failed(el nodo la rechaza (Busy))", false},
      {"out of norm", core::StoreCallResult(wire::StoreReply(wire::HelloReply{true, false})), true, "BadAnswer", false},
  };
  for (const auto& [what, store, url_known, expected, by_http] : cases) {
    // Each row starts with empty legs and a new directory; otherwise a URL learnt in one row would
    // still be known in the next.
    legs = {};
    directory = std::make_shared<core::RelayMemory>();
    SetUp();
    if (url_known) know_url();
    legs.store_answers.push_back(store);
    // Queued for each row, also for those that must not use HTTP, so that a wrong fallback shows
    // up in the count of http_calls instead of taking from an empty queue.
    legs.http_answers.push_back(answer(201, "{}"));
    // The capture lives as long as the whole test and collects the lines of earlier rows, so the
    // check compares the count before and after the call.
    const auto cured_before = log.lines_with("sin P2P (Store(").size();
    // Kept in a variable because the headers sent by HTTP are compared with it below; a second
    // put_delivery() would be signed with another key.
    const auto request = put_delivery();
    EXPECT_EQ(kind_of(call(peer_node() + "//", request)), expected) << what;
    ASSERT_EQ(legs.store_calls.size(), 1u) << what;
    EXPECT_EQ(legs.store_calls[0].node.peer_id, peer) << what << ": the trailing '/' names the same peer";
    EXPECT_EQ(legs.store_calls[0].node.addresses, std::vector<p2p::Multiaddr>{address}) << what;
    EXPECT_TRUE(std::holds_alternative<wire::DeliveryPut>(legs.store_calls[0].op)) << what;
    ASSERT_EQ(legs.http_calls.size(), by_http ? 1u : 0u) << what;
    if (by_http) {
      EXPECT_EQ(legs.http_calls[0].first, "http://node.lan:8080");
      EXPECT_EQ(legs.http_calls[0].second.headers, request.headers) << "the same signed request";
      EXPECT_EQ(legs.http_calls[0].second.body, request.body);
      EXPECT_EQ(log.lines_with("sin P2P (Store(").size(), cured_before + 1) << what;
    }
  }
}

// Callers see one kind of answer whichever leg was used: retry_after = 3 in the store reply comes
// back as the header retry-after: "3", so a 429 can be read the same way on both.
TEST_F(NodeTransportTest, TheAnswerOfTheStoreProtocolHasTheShapeOfTheHttpOne) {
  wire::Answer stored;
  stored.status = 429;
  stored.retry_after = 3;
  legs.store_answers.push_back(wire::StoreReply(stored));
  const auto result = call(peer_node(), put_delivery());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 429);
  EXPECT_EQ(header_value(result->headers, "retry-after"), "3");

  // The first flag of the reply becomes inbox 1 or 0 and the second leaves no trace in the body:
  // {true, false} gives 1 and {false, true} gives 0.
  legs.store_answers.push_back(wire::StoreReply(wire::HelloReply{true, false}));
  legs.store_answers.push_back(wire::StoreReply(wire::HelloReply{false, true}));
  EXPECT_EQ(kind_of(call(peer_node(), NodeRequest{NodeMethod::Get, "/health", {}, {}, {}})),
            R"(status 200 {"inbox":1,"status":"ok"})");
  EXPECT_EQ(kind_of(call(peer_node(), NodeRequest{NodeMethod::Get, "/health", {}, {}, {}})),
            R"(status 200 {"inbox":0,"status":"ok"})");
  // Index 1 is the first /health call, since index 0 is the delivery write at the top of the test.
  EXPECT_TRUE(std::holds_alternative<wire::Hello>(legs.store_calls[1].op)) << "a bare liveness exchange";
  EXPECT_TRUE(legs.http_calls.empty());
}

TEST_F(NodeTransportTest, ARequestWithoutAStoreFormOrANodeOutsideTheDirectoryGoesByHttp) {
  know_url();
  legs.http_answers.push_back(answer(200));
  // Without its headers the write has no store form, so the store leg is not even tried and the
  // known URL serves it.
  auto unsigned_put = put_delivery();
  unsigned_put.headers.clear();
  EXPECT_EQ(kind_of(call(peer_node(), unsigned_put)), "status 200 ");
  EXPECT_TRUE(legs.store_calls.empty());
  EXPECT_EQ(log.lines_with("sin P2P (NoForm): por HTTP").size(), 1u);

  // The new directory knows the peer but no URL. With no store form either, the call fails before
  // it reaches a leg, so no HTTP answer is queued for it.
  directory = std::make_shared<core::RelayMemory>();
  SetUp();
  EXPECT_EQ(kind_of(call(peer_node(), unsigned_put)), "Failed(la petición no tiene forma P2P)") << "no URL known";

  legs.http_answers.push_back(answer(204));
  EXPECT_EQ(kind_of(call("http://10.0.0.5:8080", put_delivery())), "status 204 ");
  EXPECT_EQ(legs.http_calls.back().first, "http://10.0.0.5:8080");
  legs.http_answers.push_back(tl::unexpected(NodeCallError{NodeCallError::Failed{"Unsupported protocol"}}));
  EXPECT_EQ(kind_of(call(peer_node(), put_delivery(), false)), "Failed(Unsupported protocol)");
  EXPECT_EQ(legs.http_calls.back().first, peer_node()) << "without the directory the name is a URL as it is";
  // Covers all four calls of this test, the signed ones included: a plain URL and a missing
  // directory both skip the store leg.
  EXPECT_TRUE(legs.store_calls.empty());
}

// Each value is the HTTP limit plus 10 s. Reading one index entry has 30 s, hence 40; the bare
// /index, an index write and /health have 10, hence 20. A limit set on the request replaces the
// default, so 5 s gives 15.
TEST_F(NodeTransportTest, TheStoreLegWaitsTenSecondsLongerThanHttp) {
  const auto deadline = [](NodeMethod method, std::string path, std::optional<p2p::Duration> own = std::nullopt) {
    return store_leg_deadline(NodeRequest{method, std::move(path), {}, {}, own});
  };
  EXPECT_EQ(deadline(NodeMethod::Get, "/index/abc"), 40s);
  EXPECT_EQ(deadline(NodeMethod::Get, "/index"), 20s);
  EXPECT_EQ(deadline(NodeMethod::Put, "/index/abc?v=3"), 20s);
  EXPECT_EQ(deadline(NodeMethod::Get, "/health"), 20s);
  EXPECT_EQ(deadline(NodeMethod::Get, "/index/abc", 5s), 15s);
}

// Method and path must both match, and a query string after the path makes no difference. Reads of
// the same paths are not paced.
TEST(NodePacingTest, OnlyDeliveryRecordAndIndexWritesArePaced) {
  const auto paced = [](NodeMethod method, std::string path) {
    return is_paced_request(NodeRequest{method, std::move(path), {}, {}, {}});
  };
  EXPECT_TRUE(paced(NodeMethod::Put, "/inbox/abc/delivery"));
  EXPECT_TRUE(paced(NodeMethod::Put, "/inbox/abc/delivery?x=1"));
  EXPECT_TRUE(paced(NodeMethod::Put, "/index/abc?v=3"));
  EXPECT_FALSE(paced(NodeMethod::Post, "/inbox/abc"));
  EXPECT_FALSE(paced(NodeMethod::Get, "/index/abc"));
  EXPECT_FALSE(paced(NodeMethod::Put, "/contact/abc"));
  EXPECT_FALSE(paced(NodeMethod::Get, "/inbox/abc/delivery"));
}

// Runs whole calls with their waits. The directory is null and the node is a plain URL, so the
// requests all go by HTTP and http_calls is the complete record of what was sent.
class PacedCallTest : public NodeTransportTest {
 protected:
  /// Drives the call on the clock, 1 ms at a time up to `limit`; the moments (ms) at which
  /// HTTP requests went out, and the result.
  std::pair<std::vector<long>, NodeCallResult> drive(NodeRequest request, RetryPolicy policy,
                                                     std::shared_ptr<NodePacer> pacer, p2p::Duration limit = 10s) {
    // The call gets a function that makes the request, not the request itself, so a repeat can ask
    // for a new one; here it returns the same copy.
    auto task = paced_node_call(legs.transport(timers, nullptr), "http://n", [request] { return request; }, pacer,
                                policy);
    p2p::CountingWaker waker;
    auto cx = waker.context();
    std::vector<long> sent;
    const auto start = timers->now();
    // Polls first and advances after, so a request that goes out at once is noted at 0 and one
    // that waits 2'200 ms at exactly 2'200. Moments count from the start of this drive, though the
    // clock runs on between drives.
    for (;;) {
      // Only growth counts, because http_calls still holds the requests of earlier drives in the
      // same test.
      const auto before = legs.http_calls.size();
      auto polled = task.poll(cx);
      if (legs.http_calls.size() > before) {
        sent.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(timers->now() - start).count());
      }
      if (polled.is_ready()) return {sent, polled.take()};
      // Checked after the poll, so a request due exactly at the limit is still seen. The call is
      // then dropped with an error, which the ASSERT_TRUE on the result catches.
      if (timers->now() - start >= limit) return {sent, tl::unexpected(NodeCallError{NodeCallError::Failed{"unfinished"}})};
      timers->advance(1ms);
    }
  }
  // With nullopt the header is left out altogether, which is the case where the default wait
  // applies.
  static NodeResponse throttled(std::optional<std::string> retry_after) {
    NodeHeaders headers;
    if (retry_after) headers.emplace_back("Retry-After", *retry_after);
    return answer(429, "", std::move(headers));
  }
};

TEST_F(PacedCallTest, A429IsAskedAgainAfterTheWaitItNamesAsThePolicyAllows) {
  struct Case {
    std::optional<std::string> retry_after;
    std::vector<long> sent;
  };
  // A wait of 0 is raised to 1 s, and no header means 2 s. Three sends are the most: with "3" they
  // go at 0, 3 and 6 s, and the third 429 is returned. 120 s is more than the policy will wait, so
  // the first 429 comes back at once, well inside the 10 s limit of the drive.
  const std::vector<Case> cases = {
      {"0", {0, 1'000, 2'000}},
      {std::nullopt, {0, 2'000, 4'000}},
      {"3", {0, 3'000, 6'000}},
      {"120", {0}},
  };
  const NodeRequest post{NodeMethod::Post, "/inbox/abc", {}, to_bytes("item"), {}};
  for (const auto& [retry_after, expected] : cases) {
    legs = {};
    for (int i = 0; i < 3; ++i) legs.http_answers.push_back(throttled(retry_after));
    const auto [sent, result] = drive(post, kServiceRetryPolicy, nullptr, 10s);
    EXPECT_EQ(sent, expected) << retry_after.value_or("none");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 429) << "the last 429 is the answer";
  }
  legs = {};
  legs.http_answers.push_back(throttled("1"));
  const auto [once, result] = drive(post, kNoRetryPolicy, nullptr, 10s);
  EXPECT_EQ(once, std::vector<long>{0}) << "without repeats the first 429 is the answer";
}

TEST_F(PacedCallTest, APacedWriteWaitsForItsTokenAndA429HoldsTheNodeEvenWithoutARepeat) {
  // A burst of 1 makes the second write wait already. The pacer shares the clock of the transport,
  // so its refills follow the steps of drive.
  auto pacer = std::make_shared<NodePacer>(timers, 2'200ms, 1);
  const NodeRequest put{NodeMethod::Put, "/inbox/abc/delivery", {}, to_bytes("sealed"), {}};
  legs.http_answers.push_back(answer(200));
  // Taken by the second drive. Its policy allows no repeat, so that call ends with the 429, but
  // the pacer is still told and the third drive, begun at that very moment, goes out 5'000 ms
  // later.
  legs.http_answers.push_back(throttled("5"));
  EXPECT_EQ(drive(put, kNoRetryPolicy, pacer).first, std::vector<long>{0});
  EXPECT_EQ(drive(put, kNoRetryPolicy, pacer).first, std::vector<long>{2'200}) << "one token, 2.2 s to the next";
  legs.http_answers.push_back(answer(200));
  EXPECT_EQ(drive(put, kNoRetryPolicy, pacer).first, std::vector<long>{5'000}) << "the 429 held the node for its wait";

  legs.http_answers.push_back(throttled("2"));
  legs.http_answers.push_back(answer(200));
  // The earlier 429 has slowed the node down, so the first send has to wait for a token too. That
  // is why the limit is 20 s and why the check below is on the gap between the sends, not on their
  // moments.
  const auto [sent, result] = drive(put, kServiceRetryPolicy, pacer, 20s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_GE(sent[1] - sent[0], 2'000) << "the repeat waited for the pacer's back-off";
}

}  // namespace
}  // namespace corvetail::app::pchat
