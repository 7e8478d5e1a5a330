// Reading node announcements: which events are announcements, the tags and their number rule,
// the kinds and the node test, and the three filters. The events are signed by nostr-tools'
// finalizeEvent, as another implementation would publish them.
#include "app/nostr/node_announcement.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/app/nostr/nostr_reference.hpp"

namespace corvetail::app::nostr {
namespace {

using Tags = std::vector<std::vector<std::string>>;

/// The events of nostr-tools for these tag lists (kind 10100 unless given), in order.
std::vector<NostrEvent> finalized(const std::vector<std::pair<std::uint32_t, Tags>>& drafts) {
  // All drafts go to node in one run, one JSON text a line, so the answers can be matched to the
  // drafts by position.
  std::vector<std::string> inputs;
  for (const auto& [kind, tags] : drafts) {
    // Time and content are fixed, so the events of a test differ in kind and tags alone.
    nlohmann::json request{{"secret", "5f24551e9f1bd9af6f2ce05143be695d93ec528f2a04375c632c18cad689526a"},
                           {"template", {{"kind", kind}, {"created_at", 1700000000}, {"tags", tags}, {"content", "x"}}}};
    inputs.push_back(request.dump());
  }
  std::vector<NostrEvent> events;
  for (const auto& line : testing::nostr_reference("finalize", inputs)) events.push_back(*parse_event_json(line));
  return events;
}

// Puts the identifier tag first, so the event counts as an announcement whatever tags the case
// adds; the result is dereferenced without a check and depends on that. The event carries no
// signature, since reading the tags does not ask for one.
NodeAnnouncement read_tags(const Tags& tags) {
  NostrEvent event;
  event.kind = kAnnouncementKind;
  event.tags = {{"d", "crvt3"}};
  event.tags.insert(event.tags.end(), tags.begin(), tags.end());
  return *read_node_announcement(event);
}

// The value must match exactly: other case or a trailing space is refused. A d tag without a value
// is passed over, so in the sixth draft the second tag decides, while in the fifth the first one
// names something else and settles it.
TEST(NodeAnnouncementTest, OnlyTheFirstIdentifierTagDecides) {
  const auto events = finalized({
      {10100, {{"d", "crvt3"}}},
      {10100, {{"d", "CRVT3"}}},
      {10100, {{"d", "crvt3 "}}},
      {10100, {{"d", "crvt3"}, {"d", "other"}}},
      {10100, {{"d", "other"}, {"d", "crvt3"}}},
      {10100, {{"d"}, {"d", "crvt3"}}},
      {30078, {{"d", "crvt3"}}},
      {10100, {}},
  });
  // Matched to the drafts by index, so a new draft needs its answer at the same place; the size
  // check below stops the loop from running past the end.
  const bool expected[] = {true, false, false, true, false, true, false, false};
  ASSERT_EQ(events.size(), std::size(expected));
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Refused events must verify too, which shows that the refusal comes from the kind or the tags
    // and not from a damaged event.
    EXPECT_TRUE(verify_event(events[i]));
    EXPECT_EQ(read_node_announcement(events[i]).has_value(), expected[i]) << i;
  }
}

// The last role with a value becomes the role, except lethe, which sets its flag and leaves the
// role alone. The bootstrap flag stays set once a role has raised it: relay then nerve gives role
// nerve with the flag still true.
TEST(NodeAnnouncementTest, RolesSetKindsAndFlags) {
  struct Case {
    Tags tags;
    std::string role;
    bool bootstrap;
    bool lethe;
    AnnouncementKind kind;
  };
  // The kind looks at the final role before the flag. Relay then nerve is a Nerve despite the
  // bootstrap flag, whereas nerve then relay is a Bootstrap. A pinner counts as a Nerve.
  const Case cases[] = {
      {{{"role"}}, "", false, false, AnnouncementKind::Other},
      {{{"role", "nerve", "extra"}}, "nerve", false, false, AnnouncementKind::Nerve},
      {{{"role", "lethe"}, {"role", "nerve"}}, "nerve", false, true, AnnouncementKind::Nerve},
      {{{"role", "bootstrap"}, {"role", "volunteer"}}, "volunteer", true, false, AnnouncementKind::Bootstrap},
      {{{"role", "nerve"}, {"role", "relay"}}, "relay", true, false, AnnouncementKind::Bootstrap},
      {{{"role", "relay"}, {"role", "nerve"}}, "nerve", true, false, AnnouncementKind::Nerve},
      {{{"role", "pinner"}}, "pinner", false, false, AnnouncementKind::Nerve},
      {{{"role", "lethe"}}, "", false, true, AnnouncementKind::Other},
  };
  for (const auto& c : cases) {
    const auto announced = read_tags(c.tags);
    EXPECT_EQ(announced.role, c.role);
    EXPECT_EQ(announced.is_bootstrap, c.bootstrap);
    EXPECT_EQ(announced.is_lethe, c.lethe);
    EXPECT_EQ(announcement_kind(announced), c.kind);
  }
}

// A number is decimal digits with an optional plus sign. Anything else, or a value too large for
// the field, counts as unreadable and does not fail the whole announcement.
TEST(NodeAnnouncementTest, NumbersFollowTheNumberRule) {
  struct Case {
    Tags tags;
    std::uint64_t media_count;
  };
  // The last tag decides even when it is unreadable: 12 followed by x gives 0, not 12. The largest
  // 64-bit value is accepted and the next one gives 0 instead of wrapping or being clamped.
  const Case cases[] = {
      {{{"media_count", "+12"}}, 12},
      {{{"media_count", "12"}, {"media_count", "x"}}, 0},
      {{{"media_count", "-1"}}, 0},
      {{{"media_count", ""}}, 0},
      {{{"media_count", "+"}}, 0},
      {{{"media_count", "1.5"}}, 0},
      {{{"media_count", " 1"}}, 0},
      {{{"media_count", "18446744073709551616"}}, 0},
      {{{"media_count", "18446744073709551615"}}, 18446744073709551615u},
  };
  // The failure message prints the second element of the first tag, so every case needs a tag with
  // a value.
  for (const auto& c : cases) EXPECT_EQ(read_tags(c.tags).media_count, c.media_count) << c.tags[0][1];
  EXPECT_EQ(read_tags({{"shard_bits", "8"}}).shard_bits, 8);
  // The field has room for values up to 255. An unreadable shard_bits becomes nullopt rather than
  // 0, because 0 is a value a node can announce.
  EXPECT_EQ(read_tags({{"shard_bits", "256"}}).shard_bits, std::nullopt);
  EXPECT_EQ(read_tags({{"shard_bits", ""}}).shard_bits, std::nullopt);
  EXPECT_EQ(read_tags({{"shard_bits", "8"}, {"shard_bits", "abc"}}).shard_bits, std::nullopt);
  EXPECT_EQ(read_tags({{"lethe_capacity_gb", "4294967295"}}).lethe_capacity_gb, 4294967295u);
  // One more than the 32-bit maximum gives 0, as with media_count.
  EXPECT_EQ(read_tags({{"lethe_capacity_gb", "4294967296"}}).lethe_capacity_gb, 0u);
}

// A repeated single field takes its last value, so peer_id is b, while multiaddr and shard_prefix
// collect all their values in the order of the tags.
TEST(NodeAnnouncementTest, FieldsAndListsInTagOrder) {
  const auto announced = read_tags({{"peer_id", "a"},
                                    {"multiaddr", "/ip4/1.2.3.4/tcp/1"},
                                    {"peer_id", "b"},
                                    {"multiaddr", "/ip4/1.2.3.4/tcp/2"},
                                    {"shard_prefix", "0a"},
                                    {"shard_prefix", "0b"},
                                    {"api_url", "http://n:1"},
                                    {"listen_port", "9"},
                                    {"port_range", "30000-32767"}});
  EXPECT_EQ(announced.peer_id, "b");
  EXPECT_EQ(announced.multiaddrs, (std::vector<std::string>{"/ip4/1.2.3.4/tcp/1", "/ip4/1.2.3.4/tcp/2"}));
  EXPECT_EQ(announced.shard_prefixes, (std::vector<std::string>{"0a", "0b"}));
  EXPECT_EQ(announced.api_url, "http://n:1");
  EXPECT_EQ(announced.port_range, "30000-32767");
}

// One desktop role is enough to refuse the tags, even beside lethe, which passes alone. No role at
// all is also refused. This reads the raw tags, since a parsed announcement keeps one role and
// would lose the others.
TEST(NodeAnnouncementTest, NodeTestLooksAtEveryRole) {
  const auto roles = [](std::initializer_list<const char*> names) {
    std::vector<NostrTag> tags{{"d", "crvt3"}};
    for (const auto* name : names) tags.push_back({"role", name});
    return tags;
  };
  EXPECT_TRUE(is_node_announcement(roles({"lethe"})));
  EXPECT_FALSE(is_node_announcement(roles({"lethe", "desktop"})));
  EXPECT_TRUE(is_node_announcement(roles({"volunteer", "relay"})));
  EXPECT_TRUE(is_node_announcement(roles({"pinner"})));
  EXPECT_FALSE(is_node_announcement(roles({"mobile"})));
  EXPECT_FALSE(is_node_announcement(roles({})));
}

// The windowed filter starts 1800 s before now and stops at 0: a clock of 1000 gives 0 and not
// -800, 1801 gives 1. Without the window both since and limit are left out of the JSON.
TEST(NodeAnnouncementTest, Filters) {
  const auto latest = announcement_filter_latest();
  EXPECT_EQ(filter_json(latest), R"({"#d":["crvt3"],"kinds":[10100],"limit":20})");
  EXPECT_EQ(announcement_filter_window(false, 1000).since, 0);
  EXPECT_EQ(announcement_filter_window(false, 1800).since, 0);
  EXPECT_EQ(announcement_filter_window(false, 1801).since, 1);
  EXPECT_EQ(announcement_filter_window(false, 1801).limit, 200u);
  EXPECT_EQ(filter_json(announcement_filter_window(true, 1801)), R"({"#d":["crvt3"],"kinds":[10100]})");
}

}  // namespace
}  // namespace corvetail::app::nostr
