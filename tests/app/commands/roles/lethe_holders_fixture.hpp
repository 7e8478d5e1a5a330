#pragma once
// What the tests of the commands that ask Lethe nodes over loopback share: a piece's bytes in a
// node's media folder, a connection that answers before the test asks, the nodes announced in
// the asker's registry as Lethe nodes of every shard, and an asker beside a Lethe node that
// claims what it does not hold and one that holds what it claims.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "app/downloads/download_parts.hpp"
#include "app/roles/replication_exchanges.hpp"
#include "app/runtime/thread_clock.hpp"
#include "app/state/state.hpp"
#include "core/store/lethe_fragments.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/loopback_node_loop.hpp"
#include "tests/app/swarm_task/loopback_node.hpp"

namespace corvetail::app::testing {

/// Writes `size` bytes under `cid` in the node's media folder; the bytes.
inline Bytes put_media(const swarm_task::testing::Node& node, const std::string& cid, std::size_t size,
                       std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
  const auto folder = node.folder.path() / "media";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / cid, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

/// Asks the network task behind `state` until its connection to `peer` answers a question.
inline bool connect(asio::io_context& io, const AppState& state, const p2p::PeerId& peer, const std::string& cid) {
  std::optional<p2p::BoxFuture<std::optional<Bytes>>> warm_up;
  bool connected = false;
  return corvetail::testing::run_until(
      io,
      [&] {
        if (!warm_up) return connected;
        p2p::CountingWaker waker;
        auto cx = waker.context();
        auto polled = (*warm_up)->poll(cx);
        if (polled.is_ready()) {
          connected = polled.take().has_value();
          warm_up.reset();
        }
        return connected;
      },
      [&] {
        if (!warm_up) warm_up.emplace(state.lethe_has_cids({cid}, peer));
      });
}

/// Puts the nodes in the registry of `state` as fresh Lethe nodes that keep every shard.
inline void announce_lethes(const AppState& state, std::initializer_list<const swarm_task::testing::Node*> nodes,
                            std::uint64_t unix_now) {
  state.discovery.lethe_registry->use([&](swarm_task::LetheRegistry& registry) {
    for (const auto* node : nodes) {
      registry.upsert(
          swarm_task::lethe_entry_from_identify(node->peer, {*node->tcp_address()}, static_cast<std::int64_t>(unix_now)),
          unix_now);
    }
  });
}

/// L (`liar`), a Lethe node whose table lists ids it holds no bytes of, H (`honest`), one that
/// lists and holds a photo, and A, which dials both, with its state. start() is each test's first
/// step; the three nodes stop with the test.
class LiarAndHonestNodes : public ::testing::Test {
 protected:
  /// A holds `photo` (9000 bytes) and `video` (20,000 bytes) in its media folder; L lists each of
  /// `listed_by_liar`, H lists and holds `photo`; both answer A and are in A's registry at `now`.
  void start(const std::string& photo, const std::string& video, std::initializer_list<std::string> listed_by_liar) {
    ASSERT_TRUE(corvetail::testing::run_until(io, [&] { return liar.tcp_address() && honest.tcp_address(); }));
    a_node = std::make_unique<swarm_task::testing::Node>(
        io, timers,
        std::vector<std::string>{*liar.tcp_address() + "/p2p/" + liar.peer.to_base58(),
                                 *honest.tcp_address() + "/p2p/" + honest.peer.to_base58()});
    a_state = std::make_unique<AppState>(*a_node->commands, timers, downloads::make_download_parts);
    put_media(*a_node, photo, 9000, 1);
    put_media(*a_node, video, 20'000, 2);
    for (const auto& cid : listed_by_liar) {
      ASSERT_TRUE(core::insert_lethe_fragment(*liar.store, cid, "image/jpeg", 9000, "", 0));
    }
    ASSERT_TRUE(core::insert_lethe_fragment(*honest.store, photo, "image/jpeg", 9000, "", 0));
    put_media(honest, photo, 9000, 1);
    ASSERT_TRUE(connect(io, *a_state, liar.peer, photo));
    ASSERT_TRUE(connect(io, *a_state, honest.peer, photo));
    now = unix_millis_now() / 1000;
    announce_lethes(*a_state, {&liar, &honest}, now);
  }

  /// A claimed copy's test on the bytes of A's own pieces.
  roles::ClaimTest test_on_a() const {
    return roles::claim_test(*a_state, roles::PieceSources{a_node->store, a_node->folder.path(), a_node->peer.to_bytes()});
  }

  void TearDown() override {
    if (a_node) a_node->task->stop();
    liar.task->stop();
    honest.task->stop();
    io.run_for(std::chrono::milliseconds(10));
  }

  static void lethe_role(swarm_task::SwarmTaskContext& context) { context.lethe.settings->set({true, 0, {}}); }

  corvetail::testing::LoopbackDialsAllowed loopback_dials;
  asio::io_context io;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  swarm_task::testing::Node liar{io, timers, {}, core::desktop_node_flags(), lethe_role};
  swarm_task::testing::Node honest{io, timers, {}, core::desktop_node_flags(), lethe_role};
  std::unique_ptr<swarm_task::testing::Node> a_node;
  std::unique_ptr<AppState> a_state;
  std::uint64_t now = 0;
};

}  // namespace corvetail::app::testing
