#pragma once
// The media commands' fetch work over a real store and folder on the hand-driven clock: the
// node's scheduler records and lanes (whose queues the test reads), the interface's events
// recorded, and a stand-in network task that answers the peer listings and records the rest of
// what is queued. Spawned tasks are kept, to be driven by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "app/commands/media/on_demand/media_fetch_context.hpp"
#include "app/downloads/download_parts.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/media_server/watched_clock.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::testing {

namespace fs = std::filesystem;

inline std::string media_id(char c) { return std::string(64, c); }

class MediaFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = swarm_task::testing::open_test_store(folder, own.to_bytes());
    state.store_cell->set(store);
    core::UserIdentity profile;
    profile.peer_id = own.to_bytes();
    state.account->set(RunningIdentity{keypair, own, folder.path(), folder.path(), false, nullptr, std::nullopt}, "", profile);
    context.spawn = [this](p2p::BoxFuture<void> task) { spawned.push_back(std::move(task)); };
  }

  FetchAccount account() const { return *fetch_account(state); }
  MediaCommandState& records() { return *state.media_commands; }
  /// What was handed on so far, each "kind cid": the whole-object requests to one peer that
  /// reached the network task ("peer"), then the lanes' queues ("express", "background").
  std::vector<std::string> handed() {
    serve_network();
    std::vector<std::string> lines;
    for (const auto& line : network) {
      if (line.starts_with("peer ")) lines.push_back(line);
    }
    const auto drain = [&](auto& queue, std::optional<p2p::Receiver<downloads::MediaGesture>>& receiver,
                           std::vector<std::string>& taken, const std::string& kind) {
      if (!receiver) receiver = queue->take_receiver();
      while (receiver) {
        auto gesture = receiver->try_recv();
        if (!gesture) break;
        taken.push_back(kind + " " + gesture->cid);
      }
      lines.insert(lines.end(), taken.begin(), taken.end());
    };
    drain(state.downloads->lanes.express_gestures, express_receiver, express_taken, "express");
    drain(state.downloads->lanes.background_gestures, background_receiver, background_taken, "background");
    return lines;
  }

  void put_on_disk(const std::string& cid) {
    fs::create_directories(folder.path() / "media");
    std::ofstream(folder.path() / "media" / cid) << "object";
  }

  /// Answers the queued listings with `desktops` (the connected peers with `connected`), a META
  /// request with the peer's entry of `metas` (an error without one), and keeps what else was
  /// queued, as text; the number of commands taken.
  std::size_t serve_network() {
    std::size_t taken = 0;
    while (auto next = queue.second.try_recv()) {
      ++taken;
      std::visit(
          [&](auto& command) {
            using Kind = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<Kind, command::GetMediaSourcePeers>) {
              command.reply.send(desktops);
            } else if constexpr (std::is_same_v<Kind, command::GetConnectedPeers>) {
              command.reply.send(connected);
            } else if constexpr (std::is_same_v<Kind, command::RequestMediaChunk>) {
              network.push_back("meta " + command.peer.to_base58());
              const auto meta = metas.find(command.peer);
              command.reply.send(meta != metas.end() ? meta->second : Result<core::MediaV2Meta>(fail("no lo tiene")));
            } else if constexpr (std::is_same_v<Kind, command::RequestMediaFromAll>) {
              network.push_back("all " + command.cid);
            } else if constexpr (std::is_same_v<Kind, command::RequestMediaFromPeer>) {
              for (const auto& cid : command.cids) network.push_back("peer " + cid);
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
      if (timers->next_deadline()) return false;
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
  AppState state{queue.first, timers, downloads::make_download_parts};
  std::shared_ptr<swarm_task::testing::RecordingEvents> events = std::make_shared<swarm_task::testing::RecordingEvents>();
  MediaFetchContext context{state, events, {}};
  std::vector<p2p::BoxFuture<void>> spawned;
  std::vector<p2p::PeerId> desktops;
  std::vector<p2p::PeerId> connected;
  std::map<p2p::PeerId, Result<core::MediaV2Meta>> metas;
  std::vector<std::string> network;
  std::optional<p2p::Receiver<downloads::MediaGesture>> express_receiver, background_receiver;
  std::vector<std::string> express_taken, background_taken;
  p2p::CountingWaker waker;
};

}  // namespace corvetail::app::testing
