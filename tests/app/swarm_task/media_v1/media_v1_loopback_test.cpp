// The whole-object protocol between two nodes on 127.0.0.1: B runs the network loop over its
// main swarm, store and data folder; A asks B's objects through its own member, and answers
// B's requests by hand (right bytes, wrong bytes, late ones) to see what B keeps.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "app/downloads/ledger/chunk_reply_delivery.hpp"
#include "app/network_task/network_loop.hpp"
#include "app/network_task/network_task.hpp"
#include "app/state/media/kept_from_background.hpp"
#include "app/state/media/media_presence.hpp"
#include "app/swarm_task/media_v2/media_rate_window.hpp"
#include "app/swarm_task/media_v2/rate_refusals.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "core/media/object_names.hpp"
#include "core/store/groups.hpp"
#include "core/store/media_index.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/spawn.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using examples::SwarmNode;
namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'700'000'000;

/// Blocks the content ids it lists: by id for serving, by the bytes' id for keeping.
class Blocklist final : public MediaContentFilter {
 public:
  void block(std::string cid) {
    std::lock_guard lock(mutex_);
    blocked_.insert(std::move(cid));
  }
  bool is_cid_blocked(std::string_view cid) const override {
    std::lock_guard lock(mutex_);
    return blocked_.contains(std::string(cid));
  }
  bool is_blocked_media(ByteView bytes, std::string_view) const override { return is_cid_blocked(core::sha256_hex(bytes)); }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> blocked_;
};

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

class MediaV1Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.start(io, network_key));
    ASSERT_TRUE(b.start(io, network_key));
    auto address = examples::listen_on_loopback(io, b);
    ASSERT_TRUE(address) << address.error().message;

    auto context = std::make_shared<SwarmTaskContext>();
    context->store = b.participant.store;
    context->data_folder = b_data;
    context->events = events;
    context->content_filter = blocklist;
    context->now_seconds = [] { return kNow; };
    context->removed_since_asked = [marks = cleaned](const std::string& cid, p2p::Instant asked) {
      return marks->kept_since(cid, asked);
    };
    auto [announce_tx, announce_rx] = p2p::channel<SwarmCommand>(64);
    context->commands.emplace(std::move(announce_tx));
    announcements.emplace(std::move(announce_rx));
    auto [tx, rx] = p2p::channel<SwarmCommand>(16);
    commands.emplace(std::move(tx));
    auto [events_tx, events_rx] = p2p::unbounded_channel<NetLoopEvent>();
    LoopSwarmCells cells{nullptr, connected};
    cells.loop_events = events_tx;
    cells.spawn = [this](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); };
    loop.emplace(timers, std::move(rx), std::move(events_rx), main_loop_swarm(*b.swarm, timers, context, std::move(cells)),
                 NetworkLoopShared{});
    p2p::spawn_fn(io, [this](p2p::Context& cx) { return loop->run(cx); });
    ASSERT_TRUE(a.swarm->dial(p2p::dial_opts::DialOpts::peer(*b.id, {*address})));
    ASSERT_TRUE(examples::drive_until(io, {&a}, [&] { return a.connected.contains(*b.id); }));
    // B's loop must have seen the connection too, or its first request finds no one to ask.
    ASSERT_TRUE(examples::drive_until(io, {&a}, [&] { return connected->count() == 1; }));
  }

  /// Puts an object in B's media folder under `cid` (not checked against its bytes).
  void hold(const std::string& cid, const Bytes& bytes, const std::string& mime = "") {
    const auto folder = b_data / "media";
    fs::create_directories(folder);
    std::ofstream(folder / cid, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!mime.empty()) std::ofstream(folder / (cid + ".mime")) << mime;
  }

  /// A's requests to B, answered in any order: each answer by its request's place.
  std::vector<core::MediaV1Response> ask_b(const std::vector<std::string>& cids) {
    auto& member = a.swarm->behaviour().media_v1();
    std::vector<core::MediaV1Response> answers(cids.size());
    std::map<std::uint64_t, std::size_t> place;
    std::size_t received = 0;
    std::size_t asked = 0;
    // A few at a time, as a fetcher asks; the answers may come in any order.
    const bool came = examples::drive_until(io, {&a}, [&] {
      for (; asked < cids.size() && asked < received + 50; ++asked) {
        place[member.send_request(*b.id, cids[asked]).value] = asked;
      }
      for (auto& response : take_from_a<core::MediaV1Event::Message>()) {
        using Exchanged = decltype(response.message);
        if (auto* answer = std::get_if<Exchanged::Response>(&response.message.value)) {
          answers[place.at(answer->request_id.value)] = std::move(answer->response);
          ++received;
        }
      }
      return received == cids.size();
    });
    EXPECT_TRUE(came) << received << " of " << cids.size() << " answers came";
    return answers;
  }

  /// A's META requests to B by media v2; the answers in request order.
  std::vector<core::MediaV2Response> ask_b_meta(const std::vector<std::string>& cids) {
    auto& member = a.swarm->behaviour().media_v2();
    std::vector<core::MediaV2Response> answers(cids.size());
    std::map<std::uint64_t, std::size_t> place;
    std::size_t received = 0;
    std::size_t asked = 0;
    const bool came = examples::drive_until(io, {&a}, [&] {
      for (; asked < cids.size() && asked < received + 50; ++asked) {
        place[member.send_request(*b.id, core::MediaV2MetaRequest{cids[asked]}).value] = asked;
      }
      while (!a.other_events.empty()) {
        auto event = std::move(a.other_events.front());
        a.other_events.pop_front();
        auto* mine = std::get_if<core::NodeBehaviourEvent::MediaV2>(&event.value);
        if (!mine) continue;
        auto* message = std::get_if<core::MediaV2Event::Message>(&mine->event.value);
        if (!message) continue;
        using Exchanged = decltype(message->message);
        if (auto* answer = std::get_if<Exchanged::Response>(&message->message.value)) {
          answers[place.at(answer->request_id.value)] = std::move(answer->response);
          ++received;
        }
      }
      return received == cids.size();
    });
    EXPECT_TRUE(came) << received << " of " << cids.size() << " META answers came";
    return answers;
  }

  /// The media events of A of kind T, taken out of its queue; others stay dropped.
  template <class T>
  std::vector<T> take_from_a() {
    std::vector<T> found;
    while (!a.other_events.empty()) {
      auto event = std::move(a.other_events.front());
      a.other_events.pop_front();
      auto* mine = std::get_if<core::NodeBehaviourEvent::MediaV1>(&event.value);
      if (!mine) continue;
      if (auto* wanted = std::get_if<T>(&mine->event.value)) found.push_back(std::move(*wanted));
    }
    return found;
  }

  /// B asks for `cid`; A answers the request that arrives with `bytes`.
  void b_fetches(const std::string& cid, const Bytes& bytes) {
    ASSERT_TRUE(commands->try_send(SwarmCommand{command::RequestMediaFromAll{cid, {}}}));
    bool answered = false;
    ASSERT_TRUE(examples::drive_until(io, {&a}, [&] {
      for (auto& message : take_from_a<core::MediaV1Event::Message>()) {
        using Exchanged = decltype(message.message);
        auto* request = std::get_if<Exchanged::Request>(&message.message.value);
        if (!request) continue;
        EXPECT_EQ(request->request, cid);
        (void)request->channel.send({"image/jpeg", bytes});
        answered = true;
      }
      return answered;
    })) << "B never asked A";
  }

  /// Every event of a tracked request, read until its queue ends (once every asked peer's
  /// outcome is in).
  std::vector<MediaTrackEvent> track_to_end(p2p::Receiver<MediaTrackEvent>& tracked) {
    std::vector<MediaTrackEvent> seen;
    const bool ended = examples::drive_until(io, {&a}, [&] {
      p2p::CountingWaker waker;
      auto cx = waker.context();
      for (auto polled = tracked.poll_recv(cx); polled.is_ready(); polled = tracked.poll_recv(cx)) {
        auto event = polled.take();
        if (!event) return true;
        seen.push_back(std::move(*event));
      }
      return false;
    });
    EXPECT_TRUE(ended) << "the tracker's queue ends once every asked peer's outcome is in";
    return seen;
  }

  /// The content ids B announced, in order.
  std::vector<std::string> announced() {
    std::vector<std::string> cids;
    p2p::CountingWaker waker;
    auto cx = waker.context();
    while (true) {
      auto polled = announcements->poll_recv(cx);
      if (polled.is_pending()) return cids;
      auto command = polled.take();
      if (!command) return cids;
      if (auto* providing = std::get_if<command::StartProviding>(&command->value)) cids.push_back(providing->cid);
    }
  }

  examples::LoopbackDialing loopback;
  asio::io_context io;
  const p2p::PnetKey network_key = examples::example_network_key(0x6d);
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  SwarmNode a, b;
  fs::path b_data = b.participant.folder.path();
  std::shared_ptr<testing::RecordingEvents> events = std::make_shared<testing::RecordingEvents>();
  std::shared_ptr<Blocklist> blocklist = std::make_shared<Blocklist>();
  /// What B's storage clean-ups removed.
  std::shared_ptr<KeptFromBackground> cleaned = std::make_shared<KeptFromBackground>();
  PeersDirty peers_dirty = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ConnectedPeers> connected = std::make_shared<ConnectedPeers>(peers_dirty);
  std::optional<SwarmCommandSender> commands;
  std::optional<SwarmCommandReceiver> announcements;
  std::optional<NetworkLoop> loop;
};

TEST_F(MediaV1Loopback, ObjectsUpTo10MiBAreServedLargerBlockedAndMissingOnesAnsweredEmpty) {
  const std::string at_cap(64, 'a'), over_cap(64, 'b'), blocked(64, 'c'), missing(64, 'd'), small(64, 'e');
  hold(at_cap, pattern(core::kMediaV1DataMax, 1), "video/mp4");
  hold(over_cap, pattern(core::kMediaV1DataMax + 1, 2), "video/mp4");
  hold(blocked, pattern(100, 3), "image/png");
  hold(small, pattern(10, 4));
  blocklist->block(blocked);
  struct Case {
    const char* what;
    std::string cid;
    core::MediaV1Response expected;
  };
  const Case cases[] = {
      {"exactly 10 MiB, with its type", at_cap, {"video/mp4", pattern(core::kMediaV1DataMax, 1)}},
      {"one byte over", over_cap, {}},
      {"blocked though on disk", blocked, {}},
      {"not held", missing, {}},
      {"no side file", small, {"application/octet-stream", pattern(10, 4)}},
      {"not a piece id", std::string(63, 'a'), {}},
      {"64 characters, not hex", std::string(64, 'g'), {}},
  };
  std::vector<std::string> cids;
  for (const auto& c : cases) cids.push_back(c.cid);
  const auto answers = ask_b(cids);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].mime, cases[i].expected.mime) << cases[i].what;
    EXPECT_EQ(answers[i].data.size(), cases[i].expected.data.size()) << cases[i].what;
    EXPECT_TRUE(answers[i].data == cases[i].expected.data) << cases[i].what;
  }
}

TEST_F(MediaV1Loopback, The241stRequestOfAMinuteIsAnsweredEmpty) {
  std::vector<std::string> cids;
  for (int i = 0; i < 241; ++i) {
    char tail[8];
    std::snprintf(tail, sizeof tail, "%04x", i);
    cids.push_back(std::string(60, 'f') + tail);
    hold(cids.back(), pattern(8, static_cast<std::uint8_t>(i)));
  }
  auto first = ask_b(std::vector<std::string>(cids.begin(), cids.begin() + 240));
  EXPECT_EQ(std::ranges::count_if(first, [](const auto& answer) { return answer.data.size() == 8; }), 240);
  EXPECT_TRUE(ask_b({cids.back()})[0].data.empty());
  timers->advance(std::chrono::seconds(60));
  EXPECT_EQ(ask_b({cids.back()})[0].data.size(), 8u) << "a new minute starts the count again";
}

TEST_F(MediaV1Loopback, MediaV2RequestsCountAgainstAPeersV1ShareOfTheMinute) {
  const std::string held(64, 'e');
  hold(held, pattern(8, 1), "image/png");
  const auto metas = ask_b_meta(std::vector<std::string>(240, held));
  EXPECT_EQ(std::ranges::count_if(metas, [](const auto& m) { return std::holds_alternative<core::MediaV2Meta>(m); }),
            240);
  EXPECT_TRUE(ask_b({held})[0].data.empty()) << "the 241st media request of the minute, though the first by v1";
  timers->advance(std::chrono::seconds(60));
  EXPECT_EQ(ask_b({held})[0].data.size(), 8u);
}

// Past 6,000 requests of both protocols in a minute (a flood, not a peer downloading by v2 at its
// pace), B keeps its empty answer 10 s and sends it at its next upkeep: a peer asking again as
// soon as it is answered asks no faster than that. Ids that are no piece's are refused at
// once, and count like any other request.
TEST_F(MediaV1Loopback, PastSixThousandRequestsOfAMinuteTheEmptyAnswerWaitsTenSeconds) {
  const std::string held(64, 'e');
  hold(held, pattern(8, 1), "image/png");
  const auto refused = ask_b_meta(std::vector<std::string>(kMediaV2RateLimit, std::string(63, 'a')));
  ASSERT_EQ(refused.back(), core::MediaV2Response(core::MediaV2Error{"not found"})) << "the 6,000th, within the limit";
  auto& member = a.swarm->behaviour().media_v1();
  const auto id = member.send_request(*b.id, held).value;
  const auto sent_at = timers->now();
  std::optional<core::MediaV1Response> answer;
  auto turned = std::chrono::steady_clock::now();
  ASSERT_TRUE(examples::drive_until(io, {&a}, [&] {
    for (auto& response : take_from_a<core::MediaV1Event::Message>()) {
      using Exchanged = decltype(response.message);
      auto* got = std::get_if<Exchanged::Response>(&response.message.value);
      if (got && got->request_id.value == id) answer = std::move(got->response);
    }
    // B's clock a second further every 20 ms, so that its upkeep comes round.
    if (!answer && std::chrono::steady_clock::now() - turned >= std::chrono::milliseconds(20)) {
      timers->advance(std::chrono::seconds(1));
      turned = std::chrono::steady_clock::now();
    }
    return answer.has_value();
  }));
  EXPECT_TRUE(answer->data.empty());
  EXPECT_GE(timers->now() - sent_at, kRefusalKeptFor);
}

// B tests A's claimed copy of an object B holds: it asks A for a 4 KiB range of it, as a storage
// node's copy is tested. A holds nothing and tries to answer with B's own bytes, fetched from B
// meanwhile by C, a second peer id of the same liar. While the test is open, B serves neither A
// nor C the object whole or any range that meets the asked one; it holds those requests (the
// rest of the object and its META are served as ever). A has nothing to show in time: it says
// so, and the test is refuted by its own word, or it waits for C's bytes, which come only once
// the test's 10 s are up and it ended unanswered. Either way B then serves what it held.
TEST_F(MediaV1Loopback, ALiarWithASecondIdGetsNoneOfTheTestedBytesUntilItsTestEnds) {
  SwarmNode c;
  ASSERT_TRUE(c.start(io, network_key));
  auto b_address = examples::listen_on_loopback(io, b);
  ASSERT_TRUE(b_address) << b_address.error().message;
  ASSERT_TRUE(c.swarm->dial(p2p::dial_opts::DialOpts::peer(*b.id, {*b_address})));
  ASSERT_TRUE(examples::drive_until(io, {&a, &c}, [&] { return c.connected.contains(*b.id) && connected->count() == 2; }));

  const std::string cid(64, 'e');
  const Bytes object = pattern(20'000, 9);
  hold(cid, object, "image/jpeg");
  constexpr std::uint32_t kTested = 4096;

  // What reaches A (B's range requests) and C (the answers to its requests by either protocol).
  using V2Exchanged = core::MediaV2Event::Message;
  std::vector<p2p::request_response::ResponseChannel<core::MediaV2Response>> asked_of_a;
  std::map<std::uint64_t, core::MediaV2Response> v2_answers;
  std::map<std::uint64_t, core::MediaV1Response> v1_answers;
  auto take_events = [&] {
    for (auto* node : {&a, &c}) {
      while (!node->other_events.empty()) {
        auto event = std::move(node->other_events.front());
        node->other_events.pop_front();
        if (auto* v2 = std::get_if<core::NodeBehaviourEvent::MediaV2>(&event.value)) {
          auto* message = std::get_if<V2Exchanged>(&v2->event.value);
          if (!message) continue;
          using Exchanged = decltype(message->message);
          if (auto* request = std::get_if<Exchanged::Request>(&message->message.value)) {
            asked_of_a.push_back(std::move(request->channel));
          } else if (auto* answer = std::get_if<Exchanged::Response>(&message->message.value)) {
            v2_answers.emplace(answer->request_id.value, std::move(answer->response));
          }
        } else if (auto* v1 = std::get_if<core::NodeBehaviourEvent::MediaV1>(&event.value)) {
          auto* message = std::get_if<core::MediaV1Event::Message>(&v1->event.value);
          if (!message) continue;
          using Exchanged = decltype(message->message);
          if (auto* answer = std::get_if<Exchanged::Response>(&message->message.value)) {
            v1_answers.emplace(answer->request_id.value, std::move(answer->response));
          }
        }
      }
    }
  };
  const auto drive = [&](auto done, std::chrono::steady_clock::duration bound = examples::kDriveBound) {
    return examples::drive_until(
        io, {&a, &c},
        [&] {
          take_events();
          return done();
        },
        bound);
  };

  struct Relay {
    const char* what;
    core::MediaV2Request request;
    bool held;
  };
  const struct {
    const char* name;
    bool waits_for_the_bytes;
    std::uint64_t at;
  } liars[] = {{"the liar says it has nothing", false, 5000}, {"the liar waits for the bytes", true, 11'000}};
  for (const auto& liar : liars) {
    SCOPED_TRACE(liar.name);
    asked_of_a.clear();
    v2_answers.clear();
    v1_answers.clear();
    auto [reply, tested] = p2p::oneshot<Result<Bytes>>();
    ASSERT_TRUE(commands->try_send(SwarmCommand{
        command::RequestChunkRange{cid, *a.id, liar.at, 0, std::move(reply), kTested, std::chrono::seconds(10)}}));
    ASSERT_TRUE(drive([&] { return !asked_of_a.empty(); })) << "B never asked A";

    // C asks what A needs, with control rows B serves at once.
    const std::vector<Relay> relays{
        {"the asked range", core::MediaV2ChunkRequest{cid, liar.at, kTested}, true},
        {"a range meeting its last byte", core::MediaV2ChunkRequest{cid, liar.at + kTested - 1, 1000}, true},
        {"the range just before it", core::MediaV2ChunkRequest{cid, liar.at - 1000, 1000}, false},
        {"the object's META", core::MediaV2MetaRequest{cid}, false}};
    std::vector<std::uint64_t> ids;
    for (const auto& row : relays) ids.push_back(c.swarm->behaviour().media_v2().send_request(*b.id, row.request).value);
    const auto whole = c.swarm->behaviour().media_v1().send_request(*b.id, cid).value;
    ASSERT_TRUE(drive([&] { return v2_answers.contains(ids[2]) && v2_answers.contains(ids[3]); }));
    // One more round trip to B: what it would serve of the held rows has had the time to come.
    const auto late = c.swarm->behaviour().media_v2().send_request(*b.id, core::MediaV2MetaRequest{cid}).value;
    ASSERT_TRUE(drive([&] { return v2_answers.contains(late); }));
    for (std::size_t i = 0; i < relays.size(); ++i) {
      EXPECT_EQ(v2_answers.contains(ids[i]), !relays[i].held) << relays[i].what << ", while the test is open";
    }
    EXPECT_FALSE(v1_answers.contains(whole)) << "the whole object by media v1, while the test is open";

    if (!liar.waits_for_the_bytes) (void)asked_of_a.front().send(core::MediaV2Error{"not found"});
    std::optional<std::optional<Result<Bytes>>> outcome;
    const auto test_ended = [&] {
      p2p::CountingWaker waker;
      auto cx = waker.context();
      auto polled = tested.poll(cx);
      if (polled.is_ready()) outcome = polled.take();
      return outcome.has_value();
    };
    if (liar.waits_for_the_bytes) {
      ASSERT_FALSE(drive(test_ended, std::chrono::milliseconds(300))) << "no outcome before the test's time is up";
      EXPECT_FALSE(v2_answers.contains(ids[0]) || v1_answers.contains(whole)) << "nor the bytes for the liar";
      timers->advance(std::chrono::seconds(10));
    }
    ASSERT_TRUE(drive(test_ended));
    ASSERT_TRUE(outcome->has_value());
    ASSERT_FALSE(**outcome);
    EXPECT_EQ((**outcome).error().message, liar.waits_for_the_bytes ? downloads::kChunkRequestFailed : "not found")
        << "refuted by its word, or unanswered";

    // The held requests are served once the test ended (media v1's at its next 3 s upkeep).
    timers->advance(kLoopMaintenancePeriod);
    ASSERT_TRUE(drive([&] { return v2_answers.contains(ids[0]) && v2_answers.contains(ids[1]) && v1_answers.contains(whole); }));
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(relays[i].what);
      const auto* chunk = std::get_if<core::MediaV2Chunk>(&v2_answers.at(ids[i]));
      ASSERT_NE(chunk, nullptr);
      const auto& asked = std::get<core::MediaV2ChunkRequest>(relays[i].request);
      const auto begin = object.begin() + static_cast<std::ptrdiff_t>(asked.offset);
      EXPECT_TRUE(chunk->data == Bytes(begin, begin + asked.length));
    }
    EXPECT_EQ(v1_answers.at(whole).data.size(), object.size());
  }
}

// A peer asks what it likes as often as it likes: the lines its requests write stay within the
// log budget of every other peer-triggered line.
TEST_F(MediaV1Loopback, AStormOfOnePeersMediaRequestsWritesABoundedNumberOfLines) {
  p2p::testing::LogCapture log(spdlog::level::info);
  std::vector<std::string> missing;
  for (int i = 0; i < 200; ++i) {
    char tail[8];
    std::snprintf(tail, sizeof tail, "%04x", i);
    missing.push_back(std::string(60, 'd') + tail);
  }
  ask_b(missing);
  ask_b_meta(missing);
  for (const auto* line : {"Media request from", "but we don't have it (or 0 bytes)", "[MEDIA-V2] Peer "}) {
    const auto written = log.lines_with(line).size();
    EXPECT_GE(written, 1u) << line;
    EXPECT_LE(written, static_cast<std::size_t>(p2p::kLogBudgetLines)) << line;
  }
}

TEST_F(MediaV1Loopback, AnAnswerIsKeptOnlyWhenItsBytesAreTheRequestedObject) {
  p2p::testing::LogCapture log;
  // One object of a group message (its folder, an index row, announced), one of a private
  // chat's (kept, never announced), one answered with other bytes (never written).
  const auto group_bytes = pattern(3000, 9), chat_bytes = pattern(2000, 8), right = pattern(1000, 7);
  const auto group_cid = core::sha256_hex(group_bytes), chat_cid = core::sha256_hex(chat_bytes),
             wrong_cid = core::sha256_hex(right);
  auto& store = *b.participant.store;
  core::Group amigos;
  amigos.id = "g-1";
  amigos.name = "Amigos";
  ASSERT_TRUE(core::upsert_group(store, amigos));
  core::DirectChatRow chat;
  chat.chat_id = "chat-1";
  ASSERT_TRUE(core::insert_direct_chat(store, chat));
  auto carry = [&](std::string id, std::string group, std::string cid) {
    core::ChatMessage message;
    message.id = std::move(id);
    message.group_id = std::move(group);
    message.sender_peer_id = Bytes(38, 0x11);
    message.timestamp = kNow;
    message.media_cid = std::move(cid);
    message.media_filename = "foto.jpg";
    message.media_type = "image/jpeg";
    return core::insert_message(store, message);
  };
  ASSERT_TRUE(carry("m-1", "g-1", group_cid));
  ASSERT_TRUE(carry("m-2", "chat-1", chat_cid));

  b_fetches(group_cid, group_bytes);
  b_fetches(chat_cid, chat_bytes);
  b_fetches(wrong_cid, pattern(1000, 6));
  ASSERT_TRUE(examples::drive_until(io, {&a}, [&] {
    return events->payloads("media-ready").size() == 2 && !log.lines_with("Media CID mismatch").empty();
  }));

  const auto folder = core::group_folder_name("g-1", "Amigos");
  auto row = core::get_media_path(store, group_cid);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(**row, folder + "/foto.jpg");
  EXPECT_TRUE(fs::exists(b_data / "media" / folder / "foto.jpg"));
  for (const auto& cid : {group_cid, chat_cid}) {
    EXPECT_TRUE(downloads::media_present_locally(store, b_data, cid)) << cid;
  }
  EXPECT_FALSE(downloads::media_present_locally(store, b_data, wrong_cid));
  EXPECT_FALSE(fs::exists(b_data / "media" / wrong_cid));
  // Each save tells the interface on its own: in either order.
  const auto ready = events->payloads("media-ready");
  EXPECT_EQ(std::set<std::string>(ready.begin(), ready.end()),
            (std::set<std::string>{"\"" + group_cid + "\"", "\"" + chat_cid + "\""}));
  EXPECT_EQ(ready.size(), 2u);
  EXPECT_EQ(announced(), std::vector<std::string>{group_cid}) << "a private chat's object is never announced";

  // A second answer for a kept object finds it there and writes nothing.
  b_fetches(chat_cid, chat_bytes);
  ASSERT_TRUE(examples::drive_until(io, {&a}, [&] { return !log.lines_with("already stored").empty(); }));
  EXPECT_EQ(events->payloads("media-ready").size(), 2u);
}

// A piece B asked for before a storage clean-up removed it, answered after, is not written back;
// asked for again since, it is.
TEST_F(MediaV1Loopback, AnAnswerToAnAskOlderThanTheCleanUpThatRemovedItIsNotKept) {
  p2p::testing::LogCapture log;
  const auto bytes = pattern(4700, 5);
  const auto cid = core::sha256_hex(bytes);
  ASSERT_TRUE(commands->try_send(SwarmCommand{command::RequestMediaFromAll{cid, {}}}));
  std::vector<core::MediaV1Event::Message> held;
  ASSERT_TRUE(examples::drive_until(io, {&a}, [&] {
    for (auto& message : take_from_a<core::MediaV1Event::Message>()) held.push_back(std::move(message));
    return !held.empty();
  })) << "B never asked A";
  timers->advance(std::chrono::seconds(1));
  cleaned->keep({cid}, core::KeptCause::Stopped, timers->now(), kNow);
  using Exchanged = decltype(held.front().message);
  auto* request = std::get_if<Exchanged::Request>(&held.front().message.value);
  ASSERT_NE(request, nullptr);
  (void)request->channel.send({"video/mp4", bytes});
  ASSERT_TRUE(examples::drive_until(io, {&a}, [&] {
    return !log.lines_with("tras detenerse o quitarlo una limpieza").empty() || !events->payloads("media-ready").empty();
  }));
  EXPECT_FALSE(downloads::media_present_locally(*b.participant.store, b_data, cid)) << "written back after the clean-up";
  EXPECT_TRUE(events->payloads("media-ready").empty());

  timers->advance(std::chrono::seconds(1));
  b_fetches(cid, bytes);
  ASSERT_TRUE(examples::drive_until(io, {&a}, [&] { return events->payloads("media-ready").size() == 1; }));
  EXPECT_TRUE(downloads::media_present_locally(*b.participant.store, b_data, cid));
}

TEST_F(MediaV1Loopback, RepeatsWithin2500msWaitForTheFirstAnswerAndAreAnsweredEmptyOnceItIsSent) {
  const std::string cid(64, '7');
  // Larger than the credit A's streams start with: B's first answer cannot be out before A has
  // read part of it, and A sent its repeats before it reads, so they reach B while it serves.
  constexpr std::size_t kSize = 4 * 1024 * 1024;
  hold(cid, pattern(kSize, 3), "image/png");
  const auto answers = ask_b({cid, cid, cid});
  EXPECT_EQ(std::ranges::count_if(answers, [](const auto& answer) { return answer.data.size() == kSize; }), 1);
  EXPECT_EQ(std::ranges::count_if(answers, [](const auto& answer) { return answer.data.empty(); }), 2)
      << "the peer already has the object from the first answer";
}

// A whole-object request to one peer asks it once per object: a second list naming an object
// still unanswered asks only for the new one.
TEST_F(MediaV1Loopback, ARequestToOnePeerAsksItForEachObjectNotAlreadyAsked) {
  const std::string first(64, '8'), second(64, '9');
  ASSERT_TRUE(commands->try_send(SwarmCommand{command::RequestMediaFromPeer{*a.id, {first}}}));
  ASSERT_TRUE(commands->try_send(SwarmCommand{command::RequestMediaFromPeer{*a.id, {first, second}}}));
  // A holds every request unanswered, so each stays in flight on B.
  std::vector<core::MediaV1Event::Message> held;
  const auto asked = [&] {
    std::vector<std::string> cids;
    for (auto& message : held) {
      using Exchanged = decltype(message.message);
      if (auto* request = std::get_if<Exchanged::Request>(&message.message.value)) cids.push_back(request->request);
    }
    return cids;
  };
  const auto take = [&] {
    for (auto& message : take_from_a<core::MediaV1Event::Message>()) held.push_back(std::move(message));
  };
  ASSERT_TRUE(examples::drive_until(io, {&a}, [&] {
    take();
    return asked().size() >= 2;
  })) << "A was asked " << asked().size() << " time(s)";
  (void)examples::drive_until(io, {&a}, [&] {
    take();
    return asked().size() > 2;
  }, std::chrono::milliseconds(300));
  EXPECT_EQ(asked(), (std::vector<std::string>{first, second}));
}

TEST_F(MediaV1Loopback, ATrackedRequestReportsTheAskedPeersAndHowEachAnswerWasKept) {
  struct Case {
    const char* what;
    std::uint8_t seed;
    bool answer_empty;
    bool answer_wrong;
    std::uint8_t kind;
  };
  const Case cases[] = {
      {"the object", 4, false, false, 6},
      {"nothing: the peer does not hold it", 5, true, false, 8},
      {"other bytes", 6, false, true, 10},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    const auto bytes = pattern(900, each.seed);
    const auto cid = core::sha256_hex(bytes);
    auto [tracker, tracked] = p2p::unbounded_channel<MediaTrackEvent>();
    // Only the network task holds the tracker now.
    ASSERT_TRUE(
        commands->try_send(SwarmCommand{command::RequestMediaTracked{cid, false, {*a.id, *b.id}, std::move(tracker)}}));
    bool answered = false;
    ASSERT_TRUE(examples::drive_until(io, {&a}, [&] {
      for (auto& message : take_from_a<core::MediaV1Event::Message>()) {
        using Exchanged = decltype(message.message);
        if (auto* request = std::get_if<Exchanged::Request>(&message.message.value)) {
          core::MediaV1Response response{"image/jpeg", each.answer_wrong ? pattern(900, 99) : bytes};
          (void)request->channel.send(each.answer_empty ? core::MediaV1Response{} : std::move(response));
          answered = true;
        }
      }
      return answered;
    }));
    const auto seen = track_to_end(tracked);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::get<MediaTrackAsked>(seen[0]).peers, std::vector<p2p::PeerId>{*a.id}) << "never itself";
    EXPECT_EQ(std::get<MediaTrackOutcome>(seen[1]).kind, each.kind);
    EXPECT_EQ(std::get<MediaTrackOutcome>(seen[1]).peer, *a.id);
  }
}

TEST_F(MediaV1Loopback, ATrackedRequestCutByItsConnectionIsReportedLostNotFailed) {
  const auto cid = core::sha256_hex(pattern(900, 7));
  auto [tracker, tracked] = p2p::unbounded_channel<MediaTrackEvent>();
  ASSERT_TRUE(commands->try_send(SwarmCommand{command::RequestMediaTracked{cid, false, {*a.id}, std::move(tracker)}}));
  std::vector<core::MediaV1Event::Message> held;  // unanswered: the connection goes first
  ASSERT_TRUE(examples::drive_until(io, {&a}, [&] {
    for (auto& message : take_from_a<core::MediaV1Event::Message>()) held.push_back(std::move(message));
    return !held.empty();
  }));
  ASSERT_TRUE(a.swarm->disconnect_peer_id(*b.id));
  const auto seen = track_to_end(tracked);
  ASSERT_EQ(seen.size(), 2u);
  const auto& outcome = std::get<MediaTrackOutcome>(seen[1]);
  EXPECT_EQ(outcome.kind, static_cast<std::uint8_t>(p2p::request_response::OutboundFailure::Kind::ConnectionClosed));
  EXPECT_EQ(outcome.peer, *a.id);
}

TEST_F(MediaV1Loopback, BlockedBytesAreNeverKept) {
  p2p::testing::LogCapture log;
  const auto bytes = pattern(500, 5);
  const auto cid = core::sha256_hex(bytes);
  blocklist->block(cid);
  b_fetches(cid, bytes);
  ASSERT_TRUE(examples::drive_until(io, {&a}, [&] { return !log.lines_with("Blocked inbound P2P v1 media").empty(); }));
  EXPECT_FALSE(downloads::media_present_locally(*b.participant.store, b_data, cid));
  EXPECT_TRUE(events->payloads("media-ready").empty());
}

}  // namespace
}  // namespace corvetail::app::swarm_task
