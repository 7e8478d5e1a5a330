// A keyless flood for the end-to-end tests: fresh peer ids by the hundred, each a node of its own
// that knows a group's id and nothing else, as anybody can (the id travels in the clear). Each
// dials a program, subscribes to the group's topic, stays a moment and drops, never holding the
// key nor sending anything.
//
//   keyless_flood --listen ADDRESS [--hold-ms N] [--at-once N]
//
// Then one command a line on stdin:
//   flood ADDRESS/p2p/PEER GROUP_ID COUNT   COUNT fresh ids, `--at-once` of them at a time
//                                           (default 20), each connected for `--hold-ms` (3000)
//                                           once the program told it is on the topic too
// Its stdout, one line per fact:
//   flooded <count> <connected> <met>   (the fresh ids made, those the program took a connection
//                                        from, and those it told it is on the topic)
//   refused: <line> (<why>)
// Logs go to stderr at the level of SPDLOG_LEVEL. It ends when stdin closes.
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/startup/startup_settings.hpp"
#include "core/identity/topics.hpp"
#include "core/node/main_swarm.hpp"
#include "examples/listen_on_all.hpp"
#include "p2p/core/spawn.hpp"
#include "tests/tools/line_tool.hpp"

namespace {

using namespace corvetail;
using tools::say;

constexpr const char* kAgent = "corvetail-tests/keyless-flood";
// Long enough for a dial on the LAN and the first exchange of subscriptions.
constexpr auto kReachBound = std::chrono::seconds(20);
constexpr auto kRedialAfter = std::chrono::seconds(3);

/// One fresh id on the topic: its swarm lives in the task that polls it, which ends once its time
/// is up, dropping every connection with it.
class FreshPeer : public std::enable_shared_from_this<FreshPeer> {
 public:
  struct Outcome {
    bool connected = false;
    bool met = false;  // the program said it is on the topic
  };
  using Done = std::function<void(Outcome)>;

  FreshPeer(asio::io_context& io, std::unique_ptr<core::MainSwarm> swarm, Done done)
      : io_(io), swarm_(std::move(swarm)), timer_(io), bound_(io), redial_(io), done_(std::move(done)) {}

  void start(const tools::DialTarget& target, const std::string& topic, std::chrono::milliseconds hold) {
    target_ = target.peer;
    topic_ = topic;
    hold_ = hold;
    (void)swarm_->behaviour().gossipsub().subscribe(p2p::gossipsub::TopicHash{topic});
    address_ = target.address;
    dial();
    // Ends once it was on the topic with the program for the hold, or when that did not come
    // within the bound.
    bound_.expires_after(kReachBound);
    bound_.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (!error) self->finish();
    });
    p2p::spawn_fn(io_, [self = shared_from_this()](p2p::Context& cx) { return self->poll(cx); });
  }

 private:
  p2p::Poll<void> poll(p2p::Context& cx) {
    waker_ = cx.waker();
    if (finished_) {
      swarm_.reset();
      return p2p::ready;
    }
    for (int taken = 0; taken < 64; ++taken) {
      auto event = swarm_->poll(cx);
      if (event.is_pending()) return p2p::pending;
      handle(event.take());
    }
    cx.waker().wake();
    return p2p::pending;
  }

  void handle(core::MainSwarm::Event event) {
    using Event = core::MainSwarm::Event;
    if (auto* established = event.template get<Event::ConnectionEstablished>()) {
      if (established->peer_id != target_ || outcome_.connected) return;
      outcome_.connected = true;
      timer_.expires_after(hold_);
      timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (error) return;
        self->held_ = true;
        if (self->outcome_.met) self->finish();
      });
    } else if (auto* behaviour = event.template get<Event::Behaviour>()) {
      auto* gossip = std::get_if<core::NodeBehaviourEvent::Gossipsub>(&behaviour->event.value);
      if (!gossip) return;
      if (auto* subscribed = std::get_if<p2p::gossipsub::event::Subscribed>(&gossip->event)) {
        if (subscribed->peer_id != target_ || subscribed->topic.hash != topic_) return;
        outcome_.met = true;
        if (held_) finish();
      }
    }
  }

  // A dial the program meets with one of its own to the same id, as it finds the fresh ones on the
  // LAN, may end in neither: it is tried again a moment later while nothing connected.
  void dial() {
    if (finished_ || outcome_.connected) return;
    (void)swarm_->dial(p2p::dial_opts::DialOpts::peer(*target_, {address_}));
    waker_.wake();
    redial_.expires_after(kRedialAfter);
    redial_.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (!error) self->dial();
    });
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    bound_.cancel();
    redial_.cancel();
    waker_.wake();
    if (done_) std::exchange(done_, nullptr)(outcome_);
  }

  asio::io_context& io_;
  std::unique_ptr<core::MainSwarm> swarm_;
  asio::steady_timer timer_;  // the hold, from the connection on
  asio::steady_timer bound_;  // the most it waits for the connection and the program's topic
  asio::steady_timer redial_;
  p2p::Multiaddr address_;
  Done done_;
  std::optional<p2p::PeerId> target_;
  std::string topic_;
  std::chrono::milliseconds hold_{0};
  p2p::Waker waker_;
  Outcome outcome_;
  bool held_ = false;
  bool finished_ = false;
};

class Flood {
 public:
  Flood(asio::io_context& io, std::vector<std::string> listen, std::chrono::milliseconds hold, std::size_t at_once)
      : io_(io), listen_(std::move(listen)), hold_(hold), at_once_(at_once) {}

  void take(const std::string& line) {
    std::istringstream words(line);
    std::string command, address, group_id;
    std::size_t count = 0;
    words >> command >> address >> group_id >> count;
    if (command != "flood" || group_id.empty() || count == 0) {
      return say("refused: " + line + " (the command is: flood ADDRESS/p2p/PEER GROUP_ID COUNT)");
    }
    if (left_ > 0) return say("refused: " + line + " (a flood is under way)");
    auto target = tools::dial_target(address);
    if (!target) return;
    target_ = std::move(target);
    topic_ = core::group_topic(group_id);
    left_ = count;
    made_ = connected_ = met_ = 0;
    running_ = 0;
    for (std::size_t n = 0; n < at_once_; ++n) next();
  }

 private:
  void next() {
    if (made_ == left_) return;
    auto built = core::build_swarm_with_profile(p2p::Keypair::generate_ed25519(), kAgent, core::desktop_node_flags(),
                                                core::SwarmProfile{}, app::default_network_key(), io_);
    if (!built) return say("refused: flood (a fresh node cannot start: " + built.error().message + ")");
    if (!examples::listen_on_all(**built, listen_)) return say("refused: flood (a fresh node cannot listen)");
    ++made_;
    ++running_;
    auto peer = std::make_shared<FreshPeer>(io_, std::move(*built), [this](FreshPeer::Outcome outcome) {
      if (outcome.connected) ++connected_;
      if (outcome.met) ++met_;
      --running_;
      if (made_ < left_) return next();
      if (running_ == 0) {
        say("flooded " + std::to_string(made_) + " " + std::to_string(connected_) + " " + std::to_string(met_));
        left_ = 0;
      }
    });
    peer->start(*target_, topic_, hold_);
  }

  asio::io_context& io_;
  const std::vector<std::string> listen_;
  const std::chrono::milliseconds hold_;
  const std::size_t at_once_;
  std::optional<tools::DialTarget> target_;
  std::string topic_;
  std::size_t left_ = 0, made_ = 0, connected_ = 0, met_ = 0, running_ = 0;
};

int run(int argc, char** argv) {
  std::vector<std::string> listen;
  std::chrono::milliseconds hold(3000);
  std::size_t at_once = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--listen" && i + 1 < argc) {
      listen.emplace_back(argv[++i]);
    } else if (option == "--hold-ms" && i + 1 < argc) {
      hold = std::chrono::milliseconds(std::strtoull(argv[++i], nullptr, 10));
    } else if (option == "--at-once" && i + 1 < argc) {
      at_once = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: keyless_flood --listen ADDRESS [--hold-ms N] [--at-once N]\n");
      return 2;
    }
  }
  if (listen.empty()) {
    std::fprintf(stderr, "keyless_flood needs a --listen address the programs can reach\n");
    return 2;
  }
  spdlog::set_default_logger(spdlog::stderr_logger_mt("keyless_flood"));
  spdlog::cfg::load_env_levels();

  asio::io_context io;
  Flood flood(io, std::move(listen), hold, at_once);
  tools::serve_lines(io, [&flood](const std::string& line) { flood.take(line); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
