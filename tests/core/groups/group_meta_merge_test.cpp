// The rules by which incoming group metadata enters a stored group.
#include "core/groups/group_meta_merge.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/groups/proven_group.hpp"

namespace corvetail::core {
namespace {

// Gives both sides of a merge the same fixed id. That id is not derived from a name, creator and
// instant, so a creator put into such a group counts as an unproven claim unless the test also
// changes the id.
Group named(std::string name) {
  Group g;
  g.id = "g";
  g.name = std::move(name);
  return g;
}

TEST(GroupMetaMerge, Names) {
  struct Case {
    std::string stored;
    std::string incoming;
    std::string result;
  };
  // A name is a placeholder when it begins with the six bytes "grupo_" or "group_". A placeholder
  // or empty incoming name does not displace a proper stored one, but a stored placeholder or
  // empty name takes whatever comes: "grupo_3fa9" merged with "" ends as "".
  const Case cases[] = {
      {"grupo_3fa9", "Familia", "Familia"},
      {"Familia", "group_77aa", "Familia"},
      {"Familia", "", "Familia"},
      {"grupo_3fa9", "", ""},          // a placeholder yields to any incoming name
      {"", "group_1", "group_1"},
      {"grupo", "grupo_2", "grupo"},   // five bytes: a proper name
      {"Grupo_1", "grupo_2", "Grupo_1"},  // the test is case-sensitive
      {"Familia", "Amigos", "Amigos"},
  };
  for (const Case& c : cases) {
    Group stored = named(c.stored);
    merge_group_meta(stored, named(c.incoming));
    EXPECT_EQ(stored.name, c.result) << "'" << c.stored << "' <- '" << c.incoming << "'";
  }
}

// A row the node holds only by the group's id: no creator, or the name such a row is given.
TEST(GroupMetaMerge, PlaceholderRows) {
  struct Case {
    std::string name;
    bool names_creator;
    bool placeholder;
  };
  // With a creator present, the name must be empty or be "grupo_" followed by the start of the
  // row's id. For id 3fa9c0de77aa, "grupo_3fa9c0de" is a placeholder and "grupo_fiesta" is not.
  // With no creator the row is a placeholder whatever its name, as "Familia" shows.
  const Case cases[] = {
      {"Familia", true, false},         {"Familia", false, true},   {"grupo_3fa9c0de", true, true},
      {"", true, true},                 {"grupo_3fa9", false, true},
      {"grupo_fiesta", true, false},    // the creator's own name that begins like a placeholder
      {"grupo", true, false},
  };
  for (const Case& c : cases) {
    Group row = named(c.name);
    row.id = "3fa9c0de77aa";
    // These filler bytes prove nothing about the group, so the answer depends on a creator being
    // named and not on its being proven.
    if (c.names_creator) row.creator_peer_id = Bytes(38, 1);
    EXPECT_EQ(is_placeholder_group(row), c.placeholder) << "'" << c.name << "' " << c.names_creator;
  }
}

TEST(GroupMetaMerge, OtherFields) {
  struct Case {
    const char* what;
    std::function<void(Group& stored, Group& incoming)> arrange;
    std::function<bool(const Group& merged)> holds;
  };
  // Filler ids for claims: they stand for two different creators, and neither is proven for the
  // groups built by named().
  const Bytes ana(38, 1), eva(38, 2);
  // A record whose id does prove its creator. Cases that start from an unproven row copy this id
  // into it first, because a proof counts only for the group whose id it matches.
  const Group proven = testing::proven_group("Familia", testing::peer_id_of(testing::keypair_from_seed(1)));
  // Creation time follows two rules. Without a proof the earliest positive value wins: 90 against
  // 50 gives 50, and -1 is ignored. With a proof the time is the proven instant cut to seconds,
  // kMadeAt / 1'000'000'000, so cards that say 40 or 50 cannot move it. Member counts, filled
  // topics and the id never come from the incoming card.
  const Case cases[] = {
      {"an empty description keeps the stored one",
       [](Group& s, Group&) { s.description = "d"; }, [](const Group& m) { return m.description == "d"; }},
      {"a description replaces", [](Group& s, Group& i) { s.description = "d"; i.description = "e"; },
       [](const Group& m) { return m.description == "e"; }},
      {"an avatar replaces", [](Group&, Group& i) { i.avatar_cid = "cid"; },
       [](const Group& m) { return m.avatar_cid == "cid"; }},
      {"tags replace whole", [](Group& s, Group& i) { s.tags = {"a", "b"}; i.tags = {"c"}; },
       [](const Group& m) { return m.tags == std::vector<std::string>{"c"}; }},
      {"no tags keep the stored ones", [](Group& s, Group&) { s.tags = {"a"}; },
       [](const Group& m) { return m.tags == std::vector<std::string>{"a"}; }},
      {"a stored creator stays against a claim",
       [&](Group& s, Group& i) { s.creator_peer_id = ana; s.creator_name = "Ana"; i.creator_peer_id = eva; i.creator_name = "Eva"; },
       [&](const Group& m) { return m.creator_peer_id == ana && m.creator_name == "Ana"; }},
      {"a claim never fills an empty creator, nor its name",
       [&](Group&, Group& i) { i.creator_peer_id = eva; i.creator_name = "Eva"; },
       [&](const Group& m) { return m.creator_peer_id.empty() && m.creator_name.empty(); }},
      {"a proven creator fills an empty one with its name and proof",
       [&](Group& s, Group& i) { i = proven; i.creator_name = "Ana"; s.id = proven.id; },
       [&](const Group& m) {
         // Creator, creator's name, instant and name at creation have to arrive together: the row
         // could not prove its creator later if one of the proof's parts were left behind.
         return m.creator_peer_id == proven.creator_peer_id && m.creator_name == "Ana" &&
                m.created_at_ns == proven.created_at_ns && m.name_at_creation == "Familia";
       }},
      {"a proven creator replaces one stored on trust",
       [&](Group& s, Group& i) { i = proven; s.id = proven.id; s.creator_peer_id = eva; s.creator_name = "Eva"; },
       [&](const Group& m) { return m.creator_peer_id == proven.creator_peer_id && m.creator_name.empty(); }},
      {"a claim with the proof's instant and name does not replace a proven creator",
       [&](Group& s, Group& i) { s = proven; i = proven; i.creator_peer_id = eva; i.creator_name = "Eva"; },
       [&](const Group& m) { return m.creator_peer_id == proven.creator_peer_id && m.creator_name.empty(); }},
      {"a stand-in card (placeholder name, no creator) keeps the stored name and creator",
       [&](Group& s, Group& i) { s.creator_peer_id = ana; s.creator_name = "Ana"; i.name = "grupo_3fa9"; },
       [&](const Group& m) { return m.name == "Familia" && m.creator_peer_id == ana && m.creator_name == "Ana"; }},
      {"stored topics are never replaced", [](Group& s, Group& i) { s.topic_ids = {"t1"}; i.topic_ids = {"t2"}; },
       [](const Group& m) { return m.topic_ids == std::vector<std::string>{"t1"}; }},
      {"empty topics are filled", [](Group&, Group& i) { i.topic_ids = {"t2"}; },
       [](const Group& m) { return m.topic_ids == std::vector<std::string>{"t2"}; }},
      {"a card's smaller member count never enters",
       [](Group& s, Group& i) { s.member_count = 12; i.member_count = 3; },
       [](const Group& m) { return m.member_count == 12; }},
      {"a card's larger member count never enters",
       [](Group& s, Group& i) { s.member_count = 1; i.member_count = 50; },
       [](const Group& m) { return m.member_count == 1; }},
      {"a first creation time", [](Group&, Group& i) { i.created_at = 50; },
       [](const Group& m) { return m.created_at == 50; }},
      {"an earlier creation time", [](Group& s, Group& i) { s.created_at = 90; i.created_at = 50; },
       [](const Group& m) { return m.created_at == 50; }},
      {"a later creation time", [](Group& s, Group& i) { s.created_at = 50; i.created_at = 90; },
       [](const Group& m) { return m.created_at == 50; }},
      {"a negative creation time", [](Group& s, Group& i) { s.created_at = 50; i.created_at = -1; },
       [](const Group& m) { return m.created_at == 50; }},
      {"a proven record keeps the instant it proves against an earlier time",
       [&](Group& s, Group& i) { s = proven; i = proven; i.created_at = 50; },
       [&](const Group& m) { return m.created_at == testing::kMadeAt / 1'000'000'000; }},
      {"a proven record's time corrects one an earlier card moved",
       [&](Group& s, Group& i) { s = proven; s.created_at = 50; i = proven; i.created_at = 40; },
       [&](const Group& m) { return m.created_at == testing::kMadeAt / 1'000'000'000; }},
      {"the first proof dates a row that knew the id alone",
       [&](Group& s, Group& i) { s.id = proven.id; s.created_at = 50; i = proven; i.created_at = 40; },
       [&](const Group& m) { return m.created_at == testing::kMadeAt / 1'000'000'000; }},
      {"a claim with the proof's instant moves no proven time",
       [&](Group& s, Group& i) { s = proven; i = proven; i.creator_peer_id = eva; i.created_at = 40; },
       [&](const Group& m) { return m.created_at == testing::kMadeAt / 1'000'000'000; }},
      {"the id never changes", [](Group&, Group& i) { i.id = "other"; }, [](const Group& m) { return m.id == "g"; }},
  };
  for (const Case& c : cases) {
    // Both sides start with the same name, so the name stays out of the way unless a case sets it.
    // The arrange step may replace either group entirely, which is why it runs before the merge.
    Group stored = named("Familia");
    Group incoming = named("Familia");
    c.arrange(stored, incoming);
    // No publisher is passed, so these cases show what a card can change when nothing is known
    // about who signed it.
    merge_group_meta(stored, incoming);
    EXPECT_TRUE(c.holds(stored)) << c.what;
  }
}

// The creator's name shown comes with the proof of the creator, or from the creator's own card:
// never from a member's word, dated as it likes, nor from an answer whose signer is unknown. (A
// member's card opened here carries no creator's name at all: tests/core/node/
// sealed_group_card_test.cpp.)
TEST(GroupMetaMerge, CreatorsName) {
  const Bytes ana = testing::peer_id_of(testing::keypair_from_seed(1));
  const Bytes mallory = testing::peer_id_of(testing::keypair_from_seed(3));
  Group made = testing::proven_group("Club", ana);
  made.creator_name = "Ana";
  // Names ana as creator but has neither instant nor name at creation, so it cannot prove her. Her
  // own card must still be able to rename her here, and a member's card must not.
  Group earlier_version = made;  // what a version that made no proof kept of a group it created
  earlier_version.created_at_ns = 0;
  earlier_version.name_at_creation.clear();
  Group link_join;  // a row that knows the group by its id alone
  link_join.id = made.id;
  struct Case {
    const char* what;
    Group stored;
    std::function<void(Group&)> card;  // from the creator's true record, named "Mallory"
    // The peer that signed the card, handed to merge_group_meta; empty when the signer is not
    // known.
    Bytes publisher;
    std::string name;
  };
  const auto another_instant = [](Group& g) { g.created_at_ns += 1; };
  // Rebuilds the instant from the seconds field, which has no fraction of a second: the best a
  // member can do who knows only the displayed creation time.
  const auto whole_seconds = [](Group& g) { g.created_at_ns = g.created_at * 1'000'000'000; };
  const auto another_name = [](Group& g) { g.name_at_creation = "club"; };
  const auto as_is = [](Group&) {};
  // For a row that already names its creator, the shown name changes only if the publisher is that
  // creator, the card names the same creator and the card's name is not empty. Whether the card
  // proves anything makes no difference: ana's card with a wrong instant renames her, while
  // mallory's card with the true proof does not. The last row has no creator yet, so the proof
  // brings both creator and name.
  const Case cases[] = {
      {"a member's card, another instant", made, another_instant, mallory, "Ana"},
      {"a member's card, the instant in whole seconds", made, whole_seconds, mallory, "Ana"},
      {"a member's card, another name at creation", made, another_name, mallory, "Ana"},
      {"a member's card with the true proof, once the creator is proven", made, as_is, mallory, "Ana"},
      {"a lookup's answer, its signer unknown", made, another_instant, {}, "Ana"},
      {"a member's card, to a group this account made before proofs", earlier_version, another_instant, mallory,
       "Ana"},
      {"the creator's own card", made, as_is, ana, "Mallory"},
      {"the creator's own card, whatever it proves", made, another_instant, ana, "Mallory"},
      {"the creator's own card, to a group it made before proofs", earlier_version, another_instant, ana, "Mallory"},
      {"the creator's card naming another creator", made, [&](Group& g) { g.creator_peer_id = mallory; }, ana, "Ana"},
      {"the creator's card without a name", made, [](Group& g) { g.creator_name.clear(); }, ana, "Ana"},
      {"the creator's own card bringing the first proof", link_join, as_is, ana, "Mallory"},
  };
  for (const Case& c : cases) {
    Group stored = c.stored;
    Group card = made;
    // The new name is set before the case's own change, so that a case can clear it again.
    card.creator_name = "Mallory";
    c.card(card);
    merge_group_meta(stored, card, c.publisher);
    EXPECT_EQ(stored.creator_name, c.name) << c.what;
    // The creator must be ana after each merge, including the row that began without one and the
    // card that names mallory in her place.
    EXPECT_EQ(stored.creator_peer_id, ana) << c.what;
  }
}

}  // namespace
}  // namespace corvetail::core
