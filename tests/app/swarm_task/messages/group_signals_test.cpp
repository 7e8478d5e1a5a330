// The creator's deletion of a group, members' leaves and sealed group cards, received by gossip.
#include <gtest/gtest.h>

#include <fstream>

#include "app/swarm_task/messages/group_deletion_intake.hpp"
#include "core/crypto/group_key_text.hpp"
#include "core/groups/group_meta_merge.hpp"
#include "core/messaging/member_leave.hpp"
#include "core/node/sealed_group_card.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/groups.hpp"
#include "core/store/member_leaves.hpp"
#include "core/store/settings.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using testing::kGroup;

class GroupSignals : public testing::SwarmTaskTest {
 protected:
  core::Group group(std::string name = "Montaña", std::int64_t created_at = 1000) {
    core::Group g;
    g.id = kGroup;
    g.name = std::move(name);
    g.creator_peer_id = core::testing::peer_id_of(author);
    g.created_at = created_at;
    return g;
  }
  Bytes deletion(const p2p::Keypair& signer, Bytes envelope_sender) {
    core::DeleteGroupSignal signal{kGroup, {}, now, {}};
    core::sign_delete_group(signal, signer);
    return envelope(13, core::encode_delete_group_signal(signal), std::move(envelope_sender));
  }
  void write_media(const std::filesystem::path& folder, const std::string& cid) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / cid) << "x";
  }
  core::OutgoingMessage media_message(const std::string& group_id, const std::string& cid) {
    core::ChatMessage draft =
        core::compose_text_message({group_id, "", ""}, core::testing::peer_id_of(author), "Ana", now);
    draft.media_cid = cid;
    return sealed(draft);
  }
};

TEST_F(GroupSignals, TheCreatorsDeletionRemovesTheGroupItsOwnMediaAndItsTopic) {
  const auto custom = node_folder.path() / "mis-fotos";
  ASSERT_TRUE(core::set_config(*context.store, "media:custom_path", custom.string()));
  ASSERT_TRUE(core::upsert_group(*context.store, group()));
  const auto solo = media_message(kGroup, "solo");
  const auto shared_here = media_message(kGroup, "compartida");
  const auto shared_there = media_message("g-vecino", "compartida");
  share_key();
  share_key("g-vecino");
  deliver(solo.envelope);
  deliver(shared_here.envelope);
  deliver(shared_there.envelope, core::group_topic("g-vecino"));
  write_media(custom, "solo");
  write_media(custom, "compartida");
  write_media(context.data_folder / "media", "solo");
  queued_commands();
  context.backfills->set_fill_floor(kGroup, 500);
  std::vector<std::string> noted_left;
  context.note_group_left = [&](const std::string& group_id) { noted_left.push_back(group_id); };

  deliver(deletion(author, core::testing::peer_id_of(author)));
  EXPECT_FALSE(context.backfills->fill_floor(kGroup)) << "the group's history sync state is forgotten";
  EXPECT_EQ(noted_left, std::vector<std::string>{kGroup}) << "the account state hears the user left it";
  EXPECT_EQ(events->payloads("group-deleted"), std::vector<std::string>{R"({"group_id":"g-swarm-task"})"});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages WHERE group_id = 'g-swarm-task'"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM groups"), 0);
  EXPECT_FALSE(std::filesystem::exists(custom / "solo"));
  EXPECT_FALSE(std::filesystem::exists(context.data_folder / "media" / "solo"));
  EXPECT_TRUE(std::filesystem::exists(custom / "compartida"));
  const auto queued = queued_commands();
  ASSERT_EQ(queued.size(), 1u);
  const auto* leaving = std::get_if<command::Unsubscribe>(&queued[0].value);
  ASSERT_NE(leaving, nullptr);
  EXPECT_EQ(leaving->topic, core::group_topic(kGroup));
  EXPECT_EQ(log.lines_with("[DELETE] Group g-swarm- deleted by creator").size(), 1u);
}

TEST_F(GroupSignals, DeletionsThatAreRejected) {
  const p2p::Keypair member = core::testing::keypair_from_seed(5);
  auto forged = core::decode_gossip_envelope(deletion(author, core::testing::peer_id_of(author)));
  ASSERT_TRUE(forged);
  auto broken = core::decode_delete_group_signal(forged->payload);
  broken->signature.back() ^= 1;
  struct Case {
    const char* name;
    bool group_stored;
    Bytes data;
    std::string verdict;
  };
  const Case cases[] = {
      {"a group this node does not hold", false, deletion(author, core::testing::peer_id_of(author)), "NotCreator"},
      {"a member other than the creator", true, deletion(member, core::testing::peer_id_of(member)), "NotCreator"},
      {"the creator's signal relayed by another", true, deletion(author, core::testing::peer_id_of(member)),
       "NotCreator"},
      {"a broken signature", true,
       envelope(13, core::encode_delete_group_signal(*broken), core::testing::peer_id_of(author)), "Unsigned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.group_stored) {
      ASSERT_TRUE(core::upsert_group(*context.store, group()));
    }
    p2p::testing::LogCapture lines;
    deliver(c.data);
    EXPECT_EQ(lines.lines_with("[DELETE] Rejected DeleteGroup for g-swarm-: " + c.verdict).size(), 1u);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM groups"), c.group_stored ? 1 : 0);
  }
  EXPECT_TRUE(events->events().empty());
  EXPECT_TRUE(queued_commands().empty());
}

// A member's leave on the topic: the member count hears of the peer that said it, and the leave
// its account signed is kept to pass on to the members who were away, the interface told once it
// is. None is kept of an older
// node's leave, one signed for another group, one whose signature does not hold, one said long
// before (the copy of an earlier leave) or one of a group this node does not hold.
TEST_F(GroupSignals, ALeaveOnTheTopicIsKeptSignedToPassOn) {
  ASSERT_TRUE(core::upsert_group(*context.store, group()));
  std::vector<p2p::PeerId> told;
  context.member_left = [&](const std::string&, const p2p::PeerId& peer) { told.push_back(peer); };
  const auto said = [](const core::DeleteGroupSignal& leave) {
    return core::member_left_envelope(leave.creator_peer_id, leave.timestamp, core::encode_delete_group_signal(leave));
  };
  auto moved = core::signed_member_leave(author, kGroup, now);
  moved.timestamp += 1;
  const auto earlier = core::signed_member_leave(author, kGroup, now - core::kLeaveClockSkew - 1);
  auto earlier_envelope = core::decode_gossip_envelope(said(earlier)).value();
  earlier_envelope.timestamp = now;
  deliver(core::member_left_envelope(author_peer.to_bytes(), now, {}));
  deliver(said(core::signed_member_leave(author, "otro", now)));
  deliver(said(moved));
  deliver(core::encode_gossip_envelope(earlier_envelope));
  deliver(said(core::signed_member_leave(author, "otro", now)), core::group_topic("otro"));
  EXPECT_EQ(told.size(), 5u) << "the peer that said it counts no more, all the same";
  EXPECT_TRUE(core::list_member_leaves(*context.store, kGroup).value().empty());
  EXPECT_TRUE(core::list_member_leaves(*context.store, "otro").value().empty());
  EXPECT_TRUE(events->payloads("group-members-updated").empty());

  const auto leave = core::signed_member_leave(author, kGroup, now);
  deliver(said(leave));
  EXPECT_EQ(core::list_member_leaves(*context.store, kGroup).value(), std::vector{leave});
  EXPECT_EQ(events->payloads("group-members-updated").size(), 1u) << "whether the user is left alone may change";
  deliver(said(leave));
  EXPECT_EQ(events->payloads("group-members-updated").size(), 1u) << "the same leave again changes nothing";
}

class GroupCards : public GroupSignals {
 protected:
  Bytes card_of(const core::Group& g) {
    auto key = core::get_group_key(*author_store, kGroup);
    auto bytes = core::parse_group_key((*key)->key_hex);
    auto card = core::make_sealed_group_card(g, *bytes, 1, author_peer, author);
    EXPECT_TRUE(card);
    return envelope(21, core::encode_sealed_group_card(*card), {});
  }
};

TEST_F(GroupCards, ANewNameIsMergedStoredAndAnnounced) {
  author_message();
  share_key();
  ASSERT_TRUE(core::upsert_group(*context.store, group("Montaña", 1000)));
  deliver(card_of(group("Cumbre", 900)));
  auto stored = core::get_group(*context.store, kGroup);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->name, "Cumbre");
  EXPECT_EQ((*stored)->created_at, 900);
  EXPECT_EQ(events->payloads("groups-changed"), std::vector<std::string>{R"("name-updated")"});
}

TEST_F(GroupCards, CardsThatChangeNothingVisibleOrCannotBeOpenedAreQuiet) {
  author_message();
  ASSERT_TRUE(core::upsert_group(*context.store, group()));
  deliver(card_of(group("Cumbre")));  // no key held: never learnt from a card alone
  share_key();
  core::Group described = group();
  described.description = "más larga";
  deliver(card_of(described));  // only the description is new
  deliver(card_of(group("Cumbre")), core::group_topic("g-otro"));
  EXPECT_TRUE(events->events().empty());
  EXPECT_EQ((*core::get_group(*context.store, kGroup))->name, "Montaña");
  EXPECT_EQ((*core::get_group(*context.store, kGroup))->description, "");
}

// A group stored without a creator, as a join that found no card leaves it, takes the creator
// a card names, quietly: nothing shown changed. A card naming another creator changes nothing.
TEST_F(GroupCards, ACardNamingTheCreatorOfAGroupStoredWithoutOneIsStored) {
  author_message();
  share_key();
  core::Group stored = group();
  stored.creator_peer_id.clear();
  ASSERT_TRUE(core::upsert_group(*context.store, stored));
  core::Group named = group();
  named.creator_name = "Ana";
  deliver(card_of(named));
  EXPECT_EQ((*core::get_group(*context.store, kGroup))->creator_peer_id, core::testing::peer_id_of(author));
  EXPECT_EQ((*core::get_group(*context.store, kGroup))->creator_name, "Ana");

  core::Group other = named;
  other.creator_peer_id = node_peer;
  other.creator_name = "Otra";
  deliver(card_of(other));
  EXPECT_EQ((*core::get_group(*context.store, kGroup))->creator_peer_id, core::testing::peer_id_of(author));
  EXPECT_EQ((*core::get_group(*context.store, kGroup))->creator_name, "Ana");
  EXPECT_TRUE(events->events().empty());
}

TEST(GroupMetaMerge, NamesCountsAndCreationTimes) {
  core::Group stored;
  stored.name = "Montaña";
  stored.member_count = 5;
  stored.created_at = 0;
  core::Group incoming;
  incoming.name = "";
  incoming.member_count = 3;
  incoming.created_at = 700;
  incoming.description = "nueva";
  core::Group merged = stored;
  core::merge_group_meta(merged, incoming);
  EXPECT_EQ(merged.name, "Montaña");
  EXPECT_EQ(merged.member_count, 5u);
  EXPECT_EQ(merged.created_at, 700);
  EXPECT_EQ(merged.description, "nueva");
  incoming.name = "Cumbre";
  incoming.created_at = 900;
  stored.created_at = 800;
  merged = stored;
  core::merge_group_meta(merged, incoming);
  EXPECT_EQ(merged.name, "Cumbre");
  EXPECT_EQ(merged.created_at, 800);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
