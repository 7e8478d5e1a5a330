/*
 * Checks what the gossip configuration builder accepts, what it rejects and which values it fills
 * in. Setters chain on the builder and return nothing about errors; build() then yields either a
 * finished config or the first error found. The table test starts every case from a fresh builder,
 * so a case shows the effect of its own setters on top of the defaults. The remaining tests read
 * the finished config: protocol ids, the settings passed on to the handler, and message ids.
 */
#include "p2p/protocols/gossipsub/config.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace corvetail::p2p::gossipsub {
namespace {

using namespace std::chrono_literals;

// The mesh sizes satisfy the rules that build() checks: 0 <= 1 <= 2 <= 4, and the outbound minimum
// of 0 is no more than half of mesh_n.
ConfigBuilder node_builder() {
  ConfigBuilder builder;
  builder.protocol_id_prefix("/crvt3/meshsub")
      .heartbeat_period(1s)
      .validation_mode(ValidationMode::RequireSignature)
      .max_transmission_size(1048576)
      .mesh_n(2)
      .mesh_n_low(1)
      .mesh_n_high(4)
      .mesh_outbound_min(0)
      .gossip_min_peers(1)
      .flood_on_publish(true);
  return builder;
}

TEST(GossipConfig, NodeSettingsBuild) {
  auto config = node_builder().build();
  ASSERT_TRUE(config);
  // One prefix gives two ids, newest version first. The handler offers ids in list order, so this
  // order is also the order of preference.
  ASSERT_EQ(config->protocols().size(), 2u);
  EXPECT_EQ(config->protocols()[0].first.as_str(), "/crvt3/meshsub/1.1.0");
  EXPECT_EQ(config->protocols()[0].second, GossipPeerKind::GossipsubV11);
  EXPECT_EQ(config->protocols()[1].first.as_str(), "/crvt3/meshsub/1.0.0");
  EXPECT_EQ(config->protocols()[1].second, GossipPeerKind::GossipsubV10);
  // node_builder() sets neither of these two values, so they pin the defaults.
  EXPECT_EQ(config->history_length(), 5u);
  EXPECT_EQ(config->prune_backoff_time(), 60s);

  const auto handler = gossipsub_protocol_config(*config);
  EXPECT_EQ(handler.max_transmission_size, 1048576u);
  EXPECT_EQ(handler.protocols.size(), 2u);
}

TEST(GossipConfig, BuildChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(ConfigBuilder&)> set;
    // Empty means that the build must succeed; otherwise the text has to equal to_string() of the
    // error exactly, spelling included.
    std::optional<std::string> error;
  };
  // Pairs of cases sit on either side of a limit. Size 100 is the smallest allowed, and gossip
  // length may equal the default history length of 5. An outbound minimum of 2 fails with mesh_n 3
  // but passes with 4, as 4 / 2 = 2. A backoff of 999us counts as zero while 1ms does not. The
  // case with size 1 and low 6 above n 5 breaks two rules and must report the size. A bad prefix
  // is remembered, so a later good one does not clear it.
  const std::vector<Case> cases = {
      {"size 99", [](ConfigBuilder& b) { b.max_transmission_size(99); }, "Maximum transmission size is too small"},
      {"size 100", [](ConfigBuilder& b) { b.max_transmission_size(100); }, std::nullopt},
      {"gossip = history", [](ConfigBuilder& b) { b.history_gossip_length(5); }, std::nullopt},
      {"gossip > history", [](ConfigBuilder& b) { b.history_gossip_length(6); },
       "History length less than history gossip length"},
      {"low above n", [](ConfigBuilder& b) { b.mesh_n_low(6).mesh_n(5); },
       "The ineauality doesn't hold mesh_outbound_min <= mesh_n_low <= mesh_n <= mesh_n_high"},
      {"outbound above half", [](ConfigBuilder& b) { b.mesh_outbound_min(2).mesh_n_low(2).mesh_n(3).mesh_n_high(12); },
       "The inequality doesn't hold mesh_outbound_min <= self.config.mesh_n / 2"},
      {"outbound half", [](ConfigBuilder& b) { b.mesh_outbound_min(2).mesh_n_low(2).mesh_n(4).mesh_n_high(12); },
       std::nullopt},
      {"unsubscribe 999us", [](ConfigBuilder& b) { b.unsubscribe_backoff(999us); }, "unsubscribe_backoff is zero"},
      {"unsubscribe 1ms", [](ConfigBuilder& b) { b.unsubscribe_backoff(1ms); }, std::nullopt},
      {"first failure wins", [](ConfigBuilder& b) { b.max_transmission_size(1).mesh_n_low(6).mesh_n(5); },
       "Maximum transmission size is too small"},
      {"prefix without slash", [](ConfigBuilder& b) { b.protocol_id_prefix("meshsub"); }, "Invalid protocol"},
      {"invalid prefix sticks", [](ConfigBuilder& b) { b.protocol_id_prefix("meshsub").protocol_id_prefix("/meshsub"); },
       "Invalid protocol"},
      {"heartbeat period zero", [](ConfigBuilder& b) { b.heartbeat_period(0ms); }, "heartbeat_period is zero"},
  };
  for (const auto& c : cases) {
    ConfigBuilder builder;
    c.set(builder);
    auto built = builder.build();
    if (c.error) {
      ASSERT_FALSE(built) << c.name;
      EXPECT_EQ(to_string(built.error()), *c.error) << c.name;
    } else {
      EXPECT_TRUE(built) << c.name;
    }
  }
}

TEST(GossipConfig, PrefixesAndDefaults) {
  ConfigBuilder builder;
  EXPECT_EQ(builder.build()->protocols()[0].first.as_str(), "/meshsub/1.1.0");
  // build() leaves the builder usable: the same object is changed here and built a second time.
  builder.protocol_id_prefix("");
  auto config = builder.build();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->protocols()[0].first.as_str(), "/1.1.0");
  EXPECT_EQ(config->protocols()[1].first.as_str(), "/1.0.0");

  ConfigBuilder invalid;
  invalid.protocol_id_prefix("meshsub");
  EXPECT_EQ(invalid.build().error(), ConfigError::InvalidProtocol);
}

// The default id is the sender's base58 text followed directly by the sequence number in decimal.
// A message with neither of them still gets an id, from fixed fallbacks.
TEST(GossipConfig, DefaultMessageId) {
  EXPECT_EQ(default_message_id(GossipMessage{}), MessageId{to_bytes("15R0")});
  const PeerId source = PeerId::random();
  GossipMessage message{source, {}, 42, TopicHash{"t"}};
  EXPECT_EQ(default_message_id(message), MessageId{to_bytes(source.to_base58() + "42")});

  // A custom function replaces the default entirely; here the id is just the data, so {7} gives
  // the id {7}.
  auto config = ConfigBuilder().message_id_function([](const GossipMessage& m) { return MessageId{m.data}; }).build();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->message_id(GossipMessage{{}, {7}, {}, {}}), MessageId{{7}});
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
