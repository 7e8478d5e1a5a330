// The own-device table: which updates count as changes, and what readers see.
#include "core/node/sibling_link_table.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

using Kind = SiblingUpdate::Kind;

// The steps share one table and build on each other, so their order matters. `arrivals` rises only
// with Added. `version` rises with Added, LinkChanged, Disconnected and NoLongerSibling, but not
// with ReconChanged.
TEST(SiblingLinkTable, UpdatesAndTheirCounters) {
  SiblingLinkTable table;
  const auto sib = p2p::PeerId::random();
  struct Step {
    const char* what;
    // Held as a function so that the update happens when the loop reaches the step, not while the
    // array is being built.
    std::function<SiblingUpdate()> apply;
    Kind kind;
    std::uint32_t version;
    std::uint64_t arrivals;
  };
  // Of the less obvious rows, a repeated identify with another link is Unchanged, and so is a
  // connection event with LinkKind::None while a connection remains. A device that returns after
  // Disconnected is Added again, which takes `arrivals` from 1 to 2.
  const Step steps[] = {
      {"a connection event never adds", [&] { return table.connection_changed(sib, 1, LinkKind::Direct); },
       Kind::Unchanged, 0, 0},
      {"identified as a sibling", [&] { return table.identified(sib, true, false, LinkKind::None); }, Kind::Added, 1,
       1},
      {"the same again", [&] { return table.identified(sib, true, false, LinkKind::Relay); }, Kind::Unchanged, 1, 1},
      {"recon alone is not counted", [&] { return table.identified(sib, true, true, LinkKind::Relay); },
       Kind::ReconChanged, 1, 1},
      {"a better link", [&] { return table.connection_changed(sib, 2, LinkKind::Direct); }, Kind::LinkChanged, 2, 1},
      {"no usable link keeps the stored one", [&] { return table.connection_changed(sib, 1, LinkKind::None); },
       Kind::Unchanged, 2, 1},
      {"the last connection closes", [&] { return table.connection_changed(sib, 0, LinkKind::None); },
       Kind::Disconnected, 3, 1},
      {"back over the local network", [&] { return table.identified(sib, true, true, LinkKind::Lan); }, Kind::Added, 4,
       2},
      {"its certificate lapsed", [&] { return table.identified(sib, false, true, LinkKind::Lan); },
       Kind::NoLongerSibling, 5, 2},
      {"a stranger", [&] { return table.identified(sib, false, false, LinkKind::Lan); }, Kind::Unchanged, 5, 2},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.apply().kind, step.kind) << step.what;
    // Both counters are checked after every step, so an update that wrongly counts shows at the
    // step that caused it.
    EXPECT_EQ(table.version(), step.version) << step.what;
    EXPECT_EQ(table.arrivals(), step.arrivals) << step.what;
  }
}

TEST(SiblingLinkTable, ReadersSeeTheEntries) {
  SiblingLinkTable table;
  const auto a = p2p::PeerId::random(), b = p2p::PeerId::random();
  table.identified(a, true, true, LinkKind::Direct);
  table.identified(b, true, false, LinkKind::Relay);
  EXPECT_TRUE(table.speaks_recon(a));
  EXPECT_FALSE(table.speaks_recon(b));
  // An unknown device gets the same answer as a known one that does not speak recon; `contains`
  // tells the two apart.
  EXPECT_FALSE(table.speaks_recon(p2p::PeerId::random()));
  EXPECT_TRUE(table.contains(b));
  const auto snapshot = table.snapshot();
  ASSERT_EQ(snapshot.devices.size(), 2u);
  // The ids are random, so the test can ask for ascending order but not say which device comes
  // first.
  EXPECT_LT(snapshot.devices[0].first, snapshot.devices[1].first);
  EXPECT_EQ(snapshot.version, 2u);
}

}  // namespace
}  // namespace corvetail::core
