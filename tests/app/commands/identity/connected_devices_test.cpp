// The connected-devices answer: links only, relay first, then direct, then the local network.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/identity/identity_commands.hpp"
#include "app/records/json_writer.hpp"

namespace corvetail::app {
namespace {

TEST(ConnectedDevices, OrderedByLinkThenPeerWithTheSetsRevision) {
  core::SiblingLinkTable table;
  EXPECT_EQ(to_json(connected_devices(table.snapshot())), R"({"devices":[],"rev":0})");
  for (auto link : {core::LinkKind::Direct, core::LinkKind::Lan, core::LinkKind::Relay, core::LinkKind::Direct}) {
    table.identified(p2p::PeerId::random(), true, false, link);
  }
  EXPECT_EQ(to_json(connected_devices(table.snapshot())), R"({"devices":["relay","direct","direct","lan"],"rev":4})");
}

}  // namespace
}  // namespace corvetail::app
