#pragma once
// The media commands' fetch work over a real store and folder on the hand-driven clock: the
// node's scheduler records, the default lanes (which record every hand-off), the interface's
// events recorded, and a stand-in network task that answers the peer listings and records the
// rest of what is queued. Spawned tasks are kept, to be driven by hand.
#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <functional>
#include <thread>

#include "app/commands/media/on_demand/media_fetch_context.hpp"
#include "app/downloads/download_parts.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::testing {

namespace fs = std::filesystem;

inline std::string media_id(char c) { return std::string(64, c); }

/// The hand-driven clock, knowing whether someone sleeps towards a deadline still ahead: then,
/// and only then, the task under test waits on the clock rather than on work elsewhere.
class WatchedClock final : public p2p::TimerSource {
 public:
  p2p::Instant now() const override { return manual->now(); }
  std::unique_ptr<p2p::Sleep> sleep_until(p2p::Instant deadline) override {
    auto sleep = std::make_unique<Watched>(manual->sleep_until(deadline));
    std::lock_guard lock(mutex_);
    std::erase_if(live_, [](const auto& weak) { return weak.expired(); });
    live_.push_back(sleep->alive);
    return sleep;
  }
  bool sleeping_ahead() {
    std::lock_guard lock(mutex_);
    const auto at = now();
    return std::any_of(live_.begin(), live_.end(), [&](const auto& weak) {
      auto deadline = weak.lock();
      return deadline && *deadline > at;
    });
  }
  void advance(p2p::Duration by) { manual->advance(by); }

  std::shared_ptr<p2p::ManualTimerSource> manual = std::make_shared<p2p::ManualTimerSource>();

 private:
  struct Watched final : p2p::Sleep {
    explicit Watched(std::unique_ptr<p2p::Sleep> inner)
        : inner(std::move(inner)), alive(std::make_shared<p2p::Instant>(this->inner->deadline())) {}
    p2p::Poll<void> poll(p2p::Context& cx) override { return inner->poll(cx); }
    p2p::Instant deadline() const override { return inner->deadline(); }
    void reset(p2p::Instant deadline) override {
      inner->reset(deadline);
      *alive = deadline;
    }
    std::unique_ptr<p2p::Sleep> inner;
    std::shared_ptr<p2p::Instant> alive;
  };
  std::mutex mutex_;
  std::vector<std::weak_ptr<p2p::Instant>> live_;
};

class MediaFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = swarm_task::testing::open_test_store(folder, own.to_bytes());
    state.store_cell->set(store);
    core::UserIdentity profile;
    profile.peer_id = own.to_bytes();
    state.account->set(RunningIdentity{keypair, own, folder.path(), folder.path(), false, nullptr}, "", profile);
    context.spawn = [this](p2p::BoxFuture<void> task) { spawned.push_back(std::move(task)); };
  }

  FetchAccount account() const { return *fetch_account(state); }
  MediaCommandState& records() { return *state.media_commands; }
  std::vector<std::string> handed() { return records().lanes()->recorded(); }

  void put_on_disk(const std::string& cid) {
    fs::create_directories(folder.path() / "media");
    std::ofstream(folder.path() / "media" / cid) << "object";
  }

  /// Answers the queued listings with `desktops` and keeps what else was queued, as text; the
  /// number of commands taken.
  std::size_t serve_network() {
    std::size_t taken = 0;
    while (auto next = queue.second.try_recv()) {
      ++taken;
      std::visit(
          [&](auto& command) {
            using Kind = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<Kind, command::GetMediaSourcePeers>) {
              command.reply.send(desktops);
            } else if constexpr (std::is_same_v<Kind, command::RequestMediaFromAll>) {
              network.push_back("all " + command.cid);
            } else if constexpr (std::is_same_v<Kind, command::ProbeConnection>) {
              network.push_back("probe " + command.peer.to_base58());
            } else {
              network.push_back("other");
            }
          },
          next->value);
    }
    return taken;
  }

  /// Polls the spawned task until it ends or sleeps towards a deadline ahead on the clock; the
  /// network is served between polls, and work on the blocking pool is awaited (at most 10 s).
  bool settle(std::size_t index) {
    auto cx = waker.context();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const int before = waker.count();
      if (spawned.at(index)->poll(cx).is_ready()) return true;
      // A command just queued may be what the task waits for.
      if (serve_network() > 0) continue;
      if (timers->sleeping_ahead()) return false;
      while (waker.count() == before) {
        if (std::chrono::steady_clock::now() > give_up) {
          ADD_FAILURE() << "the task waits on neither the clock nor work that ends";
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }

  /// Settles the task, moving the clock in `step`s up to `total`; true once it ended.
  bool run_task(std::size_t index, p2p::Duration total, p2p::Duration step = std::chrono::seconds(1),
                const std::function<void(p2p::Duration)>& at_each_step = {}) {
    for (p2p::Duration moved{};; moved += step) {
      if (settle(index)) return true;
      if (moved >= total) return false;
      timers->advance(step);
      if (at_each_step) at_each_step(moved + step);
    }
  }

  corvetail::testing::TempFolder folder;
  p2p::Keypair keypair = p2p::Keypair::generate_ed25519();
  p2p::PeerId own = p2p::PeerId::from_public_key(keypair.public_key());
  core::SqliteStorePtr store;
  std::shared_ptr<WatchedClock> timers = std::make_shared<WatchedClock>();
  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(256);
  AppState state{queue.first, timers};
  std::shared_ptr<swarm_task::testing::RecordingEvents> events = std::make_shared<swarm_task::testing::RecordingEvents>();
  MediaFetchContext context{state, events, {}};
  std::vector<p2p::BoxFuture<void>> spawned;
  std::vector<p2p::PeerId> desktops;
  std::vector<std::string> network;
  p2p::CountingWaker waker;
};

}  // namespace corvetail::app::testing
