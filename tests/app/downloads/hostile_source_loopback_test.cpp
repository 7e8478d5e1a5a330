// A download beside a hostile source, over real nodes on loopback: A fetches an object through
// its background lane from B, which holds it, and C, which holds a damaged copy under the same
// content id (bytes flipped in every chunk) or announces twice its size (the object, then as
// many bytes of its own). The object must end in A's media folder as B holds it, checked by
// sha256sum, and C must be marked for it, B not. The figures (bytes fetched from each source,
// time on the hand-driven clock) are printed for the record.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <fstream>
#include <map>
#include <mutex>
#include <regex>

#include "app/downloads/background/run_background_lane.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/lane_context.hpp"
#include "app/downloads/transfer/lane_transfers.hpp"
#include "app/runtime/runtime.hpp"
#include "core/media/object_names.hpp"
#include "core/history/history_settings.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/spawn.hpp"
#include "tests/app/downloads/part_files_fixture.hpp"
#include "tests/app/loopback_node_loop.hpp"
#include "tests/app/swarm_task/loopback_node.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;
using corvetail::testing::LoopbackDialsAllowed;
using corvetail::testing::run_until;
using swarm_task::testing::Node;

constexpr std::size_t kMiB = 1024 * 1024;

/// Sums the chunk bytes A receives per peer and keeps the lines that mark a source.
class DownloadLog final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // The base sink holds mutex_ while it calls sink_it_, so the readers take the same lock. The key
  // is the full base58 id, as the log line has it; a peer with no such line has 0 bytes.
  std::uint64_t bytes_from(const p2p::PeerId& peer) {
    std::lock_guard lock(this->mutex_);
    auto found = bytes_.find(peer.to_base58());
    return found == bytes_.end() ? 0 : found->second;
  }
  std::vector<std::string> marks() {
    std::lock_guard lock(this->mutex_);
    return marks_;
  }

 protected:
  // The tally rests on the wording of two log lines, the received chunk and the mark; if either
  // changes in the lanes, the bytes stay at 0 or the marks stay empty. This runs with mutex_
  // already held and must not lock it again.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string text(msg.payload.data(), msg.payload.size());
    static const std::regex received(R"(\[MEDIA-V2\] Received CHUNK \((\d+) bytes\) from (\w+))");
    std::smatch match;
    if (std::regex_search(text, match, received)) bytes_[match[2].str()] += std::stoull(match[1].str());
    if (text.find("queda señalada") != std::string::npos) marks_.push_back(text);
  }
  void flush_() override {}

 private:
  std::map<std::string, std::uint64_t> bytes_;
  std::vector<std::string> marks_;
};

/// The downloading node: its network task runs with the application state its lanes use, so that
/// the replies it receives reach the lanes' chunk ledger, as in the program.
struct Downloader {
  // The initialisers read folder, peer and channel, and members are built in the order of their
  // declaration, not of this list; declaring store or state ahead of what they use would read
  // objects not yet built.
  Downloader(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers, std::vector<std::string> saved_peers)
      : store(swarm_task::testing::open_test_store(folder, peer.to_bytes())),
        channel(p2p::channel<SwarmCommand>(kSwarmCommandCapacity)),
        state(channel.first, timers, downloads::make_download_parts) {
    auto built = core::build_swarm_with_profile(keypair, std::string("corvetail-test"), core::desktop_node_flags(),
                                                core::SwarmProfile{}, p2p::PnetKey{}, io);
    if (!built) throw std::runtime_error("main swarm not built: " + built.error().message);
    context->store = store;
    context->own_peer_id = peer.to_bytes();
    context->data_folder = folder.path();
    context->commands = channel.first;
    NetworkTaskStart what;
    // Port 0 lets the system pick a free port, so nodes running side by side do not collide.
    what.listen_addresses = {"/ip4/127.0.0.1/tcp/0"};
    what.saved_peers = std::move(saved_peers);
    what.swarm_task = context;
    // Without a store in the state yet, none of the node's periodic tasks starts.
    what.handles.state = state;
    // The task takes the receiving end of the channel, while copies of the sending end stay in
    // channel.first, in the state and in the context, so the test, the lanes and the node all
    // speak to this one task.
    task.emplace(NetworkTask::start(io, std::move(timers), std::move(*built), std::move(channel.second), std::move(what)));
    state.store_cell->set(store);
  }

  corvetail::testing::TempFolder folder;
  p2p::Keypair keypair = p2p::Keypair::generate_ed25519();
  p2p::PeerId peer = p2p::PeerId::from_public_key(keypair.public_key());
  core::SqliteStorePtr store;
  std::pair<SwarmCommandSender, SwarmCommandReceiver> channel;
  AppState state;
  std::shared_ptr<swarm_task::SwarmTaskContext> context = std::make_shared<swarm_task::SwarmTaskContext>();
  // Declared last so that it is destroyed first, while the state, the store and the folder it
  // works with still exist.
  std::optional<NetworkTask> task;
};

struct Hostility {
  const char* name;
  /// C's copy of the object.
  std::function<Bytes(const Bytes&)> copy;
  friend void PrintTo(const Hostility& hostility, std::ostream* out) { *out << hostility.name; }
};

class HostileSourceLoopback : public ::testing::TestWithParam<Hostility> {
 protected:
  HostileSourceLoopback() {
    log_sink = std::make_shared<DownloadLog>();
    previous_logger = spdlog::default_logger();
    // The test's lines go where they always go, and through the tally.
    auto sinks = previous_logger->sinks();
    sinks.push_back(log_sink);
    auto logger = std::make_shared<spdlog::logger>("download", sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
  }
  ~HostileSourceLoopback() override {
    if (a) a->task->stop();
    for (auto* node : {&b, &c}) {
      if (*node) (*node)->task->stop();
    }
    // Gives the stopped tasks a few turns to wind up while the nodes still exist, since the
    // members go only after this body. The old logger returns after that, so the last lines still
    // reach the tally.
    io.run_for(20ms);
    spdlog::set_default_logger(previous_logger);
  }

  // Writes the bytes under the given id without checking them against it, which is how C comes to
  // hold a damaged copy under the true object's name. Each stream is a temporary, closed at the
  // end of its statement.
  static void hold(const Node& node, const std::string& cid, const Bytes& bytes) {
    const auto media = node.folder.path() / "media";
    std::filesystem::create_directories(media);
    std::ofstream(media / cid, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
    std::ofstream(media / (cid + ".mime"), std::ios::binary) << "video/mp4";
  }

  bool connected_to_both() {
    std::optional<p2p::OneshotReceiver<std::vector<p2p::PeerId>>> asked;
    std::vector<p2p::PeerId> peers;
    // The last function sends a question with a fresh reply channel; the condition polls for the
    // answer and looks for both peers in the latest list. A question that could not be queued is
    // not retried, as the next one replaces it.
    return run_until(
        io,
        [&] {
          if (asked) {
            p2p::CountingWaker waker;
            auto cx = waker.context();
            if (auto polled = asked->poll(cx); polled.is_ready()) {
              if (auto got = polled.take()) peers = *got;
              asked.reset();
            }
          }
          return std::find(peers.begin(), peers.end(), b->peer) != peers.end() &&
                 std::find(peers.begin(), peers.end(), c->peer) != peers.end();
        },
        [&] {
          auto [reply, answer] = p2p::oneshot<std::vector<p2p::PeerId>>();
          asked.emplace(std::move(answer));
          (void)a->channel.first.try_send(SwarmCommand{command::GetConnectedPeers{std::move(reply)}});
        });
  }

  /// A's background lane, as the node starts it.
  void start_lane() {
    state = &a->state;
    state->downloads->spawner->attach([this](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); });
    auto& lanes = state->downloads->lanes;
    // Only media-ready is kept: its arrival is the sign the test waits for that the object is
    // stored.
    const EmitEvent emit = [this](std::string_view event, const std::string& payload) {
      if (event == "media-ready") ready.push_back(payload);
    };
    const auto account = a->folder.path();
    auto transfers =
        node_lane_transfers(kLaneBackground, node_lane_context(*state, account, emit, "[MEDIA-SWARM]"), {}, a->peer, emit);
    // The receivers are moved out of the state into the lane; the senders stay behind, and the
    // test puts its gesture into one of them.
    BackgroundLaneParts parts{*state,
                              std::move(transfers),
                              emit,
                              a->peer,
                              std::move(*lanes.background_gestures->take_receiver()),
                              std::move(*lanes.demotions->take_receiver()),
                              std::move(*lanes.background_seeks->take_receiver()),
                              account,
                              kChunkSize,
                              std::nullopt};
    p2p::spawn(io, p2p::boxed(run_background_lane(std::move(parts))));
  }

  /// Runs the nodes, the hand-driven clock 10 ms a turn, until `done` or 60 s of real time.
  bool drive_until(const std::function<bool()>& done) {
    // The limit is real time, while the lanes run on the hand-driven clock. At a full 2 ms a turn,
    // 60 s make at most 30,000 turns, or 300 s of the hand-driven clock.
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      timers->advance(10ms);
      io.run_for(2ms);
    }
    return true;
  }

  LoopbackDialsAllowed loopback_dials;
  // Declared ahead of the nodes so that it outlives them: members are destroyed in reverse order.
  asio::io_context io;
  RuntimeScope runtime_scope{io};
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<DownloadLog> log_sink;
  std::shared_ptr<spdlog::logger> previous_logger;
  std::optional<Node> b;
  std::optional<Node> c;
  std::optional<Downloader> a;
  AppState* state = nullptr;
  std::vector<std::string> ready;
};

TEST_P(HostileSourceLoopback, TheObjectIsStoredFromTheHonestSourceAndTheHostileOneMarked) {
  // Eleven chunks, the last one short.
  const auto object = testing::pseudo_random_bytes(20 * kMiB + 12'345, 11);
  const auto cid = core::sha256_hex(object);
  b.emplace(io, timers, std::vector<std::string>{});
  c.emplace(io, timers, std::vector<std::string>{});
  hold(*b, cid, object);
  hold(*c, cid, GetParam().copy(object));
  // A gets the addresses of B and C when it is built, and their ports are known only once both
  // listen; hence A comes last.
  ASSERT_TRUE(run_until(io, [&] { return b->tcp_address() && c->tcp_address(); }));
  a.emplace(io, timers,
            std::vector<std::string>{*b->tcp_address() + "/p2p/" + b->peer.to_base58(),
                                     *c->tcp_address() + "/p2p/" + c->peer.to_base58()});
  ASSERT_TRUE(connected_to_both()) << "A never connected to B and C";

  start_lane();
  const auto started = timers->now();
  ASSERT_TRUE(state->downloads->lanes.background_gestures->sender.try_send(MediaGesture{a->peer, cid}));
  const auto stored = a->folder.path() / "media" / cid;
  ASSERT_TRUE(drive_until([&] { return !ready.empty(); })) << "the object was never stored";
  const auto took = timers->now() - started;

  // The content id is the hash of the whole object, so hashing the stored file must give the id
  // back. sha256sum prints 64 hex digits and then the path, hence the cut.
  EXPECT_EQ(testing::run_shell("sha256sum " + testing::quoted(stored)).output.substr(0, 64), cid);
  auto& doubts = *state->downloads->doubts;
  EXPECT_TRUE(doubts.is_marked(cid, c->peer));
  EXPECT_FALSE(doubts.is_marked(cid, b->peer));
  const auto marks = log_sink->marks();
  // One mark is expected however many chunks of C are bad. The check is fatal because marks[0] is
  // read next.
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_NE(marks[0].find(core::peer_short(c->peer)), std::string::npos);

  const auto from_b = log_sink->bytes_from(b->peer);
  const auto from_c = log_sink->bytes_from(c->peer);
  std::printf("[ figure ] %s: %.2f x the object fetched (B %.1f MiB, C %.1f MiB), stored after %.1f s of the "
              "hand-driven clock\n",
              GetParam().name, static_cast<double>(from_b + from_c) / static_cast<double>(object.size()),
              static_cast<double>(from_b) / kMiB, static_cast<double>(from_c) / kMiB,
              std::chrono::duration<double>(took).count());
  // Bytes count as they arrive, so a chunk fetched twice counts twice and the figure may pass the
  // object's size; hence a lower bound and not an equality.
  EXPECT_GE(from_b, object.size()) << "B alone holds the object as it is";
}

// Test names may hold no spaces, so the last function picks one by the first letter of the case; a
// third case needs a branch of its own there, since googletest refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(
    Hostility, HostileSourceLoopback,
    ::testing::Values(Hostility{"flipped bytes",
                                [](const Bytes& object) {
                                  auto flipped = object;
                                  // One byte in each chunk, 1000 past its start. The short last
                                  // chunk has 12,345 bytes, so it is hit as well, which makes
                                  // eleven. XOR with 0xff changes a byte whatever its value, and
                                  // the length stays the same.
                                  for (std::size_t at = 1000; at < flipped.size(); at += kChunkSize) flipped[at] ^= 0xff;
                                  return flipped;
                                }},
                      Hostility{"twice the size",
                                [](const Bytes& object) {
                                  auto doubled = object;
                                  // The seed differs from the object's 11, so the tail is not a
                                  // repeat of it. The first ten chunks of this copy match the true
                                  // object; the eleventh holds the last 12,345 true bytes and then
                                  // the start of the tail.
                                  const auto tail = testing::pseudo_random_bytes(object.size(), 12);
                                  doubled.insert(doubled.end(), tail.begin(), tail.end());
                                  return doubled;
                                }}),
    [](const auto& info) { return std::string(info.param.name[0] == 'f' ? "FlippedBytes" : "TwiceTheSize"); });

}  // namespace
}  // namespace corvetail::app::downloads
