#pragma once
// A private-chat service over a real store with hand-made received requests, and roads for the
// outbox pass and the node deletion whose calls the test sees and whose ends it decides.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/pchat/requests/resolve_roads.hpp"
#include "core/store/pchat_requests.hpp"
#include "core/store/settings.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"

namespace corvetail::app::pchat::testing {

inline p2p::BoxFuture<void> ended_road() {
  return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
}

inline Bytes fresh_peer_bytes() {
  return p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()).to_bytes();
}

struct ResolveFixture : ::testing::Test {
  ServiceFixture service;
  core::SqliteStore& store() { return *service.store; }

  /// A pending request from `peer` with chat id of 32 `c` digits, received at `received_at`.
  core::ChatRequestRow request(char c, const Bytes& peer, std::int64_t received_at = 100) {
    core::ChatRequestRow row;
    row.chat_id = std::string(32, c);
    row.requester_peer = peer;
    row.requester_name = "Beto";
    row.requester_pseudo = fresh_peer_bytes();
    row.chat_key = Bytes(32, 0x33);
    row.via = 1;
    row.via_group_id = "g1";
    row.via_group_name = "Senderismo";
    row.preview_kind = 1;
    row.preview_text = "hola";
    row.created_at = received_at - 1;
    row.received_at = received_at;
    row.node_items = R"([{"u":"n1","a":"addr","i":")" + std::string(32, c) + R"("}])";
    return row;
  }
  void file(const core::ChatRequestRow& row) { ASSERT_TRUE(core::upsert_chat_request(store(), row).value()); }
  void set(const std::string& key, const std::string& value) { ASSERT_TRUE(core::set_config(store(), key, value)); }
  std::optional<std::string> setting(const std::string& key) { return core::get_config(store(), key).value(); }

  /// The events the interface was told, as their payload words.
  std::vector<std::string> events() const {
    std::vector<std::string> words;
    for (const auto& [name, payload] : service.env->events) words.push_back(std::string(name) + " " + payload);
    return words;
  }

  // ---- the roads ----
  bool pass_ends = true;
  bool deletion_ends = true;
  int passes = 0;
  std::vector<std::vector<std::string>> deleted;
  RequestRoads roads() {
    return RequestRoads{
        [this] {
          ++passes;
          return pass_ends ? ended_road() : p2p::never_future<void>();
        },
        [this](std::vector<std::string> items) {
          deleted.push_back(std::move(items));
          return deletion_ends ? ended_road() : p2p::never_future<void>();
        }};
  }

  /// Polls a task that waits on nothing to its end.
  template <class T>
  T run(p2p::Task<T> task) {
    p2p::CountingWaker waker;
    auto cx = waker.context();
    auto polled = task.poll(cx);
    EXPECT_TRUE(polled.is_ready());
    return polled.take();
  }
};

}  // namespace corvetail::app::pchat::testing
