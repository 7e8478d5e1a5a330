#pragma once
// What the tests of the commands that ask Lethe nodes over loopback share: a piece's bytes in a
// node's media folder, a connection that answers before the test asks, and the nodes announced
// in the asker's registry as Lethe nodes of every shard.
#include <asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>

#include "app/state/state.hpp"
#include "p2p/core/counting_waker.hpp"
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

}  // namespace corvetail::app::testing
