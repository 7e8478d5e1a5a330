// The creator's deletion of a group, members' leaves and sealed group cards, received by gossip.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "app/device_net/distinct_members.hpp"
#include "app/group_tasks/group_member_count.hpp"
#include "app/state/network/device_certificate_check.hpp"
#include "app/swarm_task/messages/group_deletion_intake.hpp"
#include "core/crypto/group_key_text.hpp"
#include "core/groups/group_meta_merge.hpp"
#include "core/messaging/member_leave.hpp"
#include "core/node/device_certificate.hpp"
#include "core/node/sealed_group_card.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/history/page_people.hpp"
#include "core/history/page_saver.hpp"
#include "core/messaging/group_receive.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/store/group_key_proofs.hpp"
#include "core/store/group_deletions.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_directory.hpp"
#include "core/store/member_leaves.hpp"
#include "core/store/settings.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/core/groups/proven_group.hpp"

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
  /// The author's group as its record proves it: its id made from its first name, the author
  /// and the instant it was made; the same id under whatever name it has now.
  core::Group made(std::string name = "Montaña") {
    core::Group g = core::testing::proven_group("Montaña", core::testing::peer_id_of(author));
    g.name = std::move(name);
    return g;
  }
  Bytes deletion(const p2p::Keypair& signer, Bytes envelope_sender, const std::string& group_id = kGroup) {
    core::DeleteGroupSignal signal{group_id, {}, now, {}};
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
  const core::Group group = made();
  const std::string& id = group.id;
  const auto custom = node_folder.path() / "mis-fotos";
  ASSERT_TRUE(core::set_config(*context.store, "media:custom_path", custom.string()));
  ASSERT_TRUE(core::upsert_group(*context.store, group));
  const auto solo = media_message(id, "solo");
  const auto shared_here = media_message(id, "compartida");
  const auto shared_there = media_message("g-vecino", "compartida");
  share_key(id);
  share_key("g-vecino");
  deliver(solo.envelope, core::group_topic(id));
  deliver(shared_here.envelope, core::group_topic(id));
  deliver(shared_there.envelope, core::group_topic("g-vecino"));
  write_media(custom, "solo");
  write_media(custom, "compartida");
  write_media(context.data_folder / "media", "solo");
  queued_commands();
  context.backfills->set_fill_floor(id, 500);
  std::vector<std::string> noted_left;
  context.note_group_left = [&](const std::string& group_id) { noted_left.push_back(group_id); };

  deliver(deletion(author, core::testing::peer_id_of(author), id), core::group_topic(id));
  EXPECT_FALSE(context.backfills->fill_floor(id)) << "the group's history sync state is forgotten";
  EXPECT_EQ(noted_left, std::vector<std::string>{id}) << "the account state hears the user left it";
  EXPECT_EQ(events->payloads("group-deleted"),
            std::vector<std::string>{R"({"group_id":")" + id + R"(","name":"Montaña","unsent":0})"});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages WHERE group_id = '" + id + "'"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM groups"), 0);
  EXPECT_FALSE(std::filesystem::exists(custom / "solo"));
  EXPECT_FALSE(std::filesystem::exists(context.data_folder / "media" / "solo"));
  EXPECT_TRUE(std::filesystem::exists(custom / "compartida"));
  const auto queued = queued_commands();
  ASSERT_EQ(queued.size(), 3u);
  const auto* forgetting = std::get_if<command::ForgetLiveTopic>(&queued[0].value);
  ASSERT_NE(forgetting, nullptr) << "what waited there to go out is dropped";
  EXPECT_EQ(forgetting->topic, core::group_topic(id));
  const auto* handing = std::get_if<command::HandOn>(&queued[1].value);
  ASSERT_NE(handing, nullptr) << "the deletion goes to the topic's peers before the topic is left";
  EXPECT_EQ(handing->topic, core::group_topic(id));
  EXPECT_EQ(handing->data, deletion(author, core::testing::peer_id_of(author), id));
  const auto* leaving = std::get_if<command::Unsubscribe>(&queued[2].value);
  ASSERT_NE(leaving, nullptr);
  EXPECT_EQ(leaving->topic, core::group_topic(id));
  EXPECT_EQ(log.lines_with("[DELETE] Group " + id.substr(0, 8) + " deleted by creator").size(), 1u);
  const auto kept = core::kept_group_deletion(*context.store, id, now).value();
  ASSERT_TRUE(kept) << "kept for the members who were away";
  EXPECT_EQ(kept->creator_peer_id, core::testing::peer_id_of(author));
}

// Only the creator the group's record proves deletes it: a creator the row merely names (a
// member's card named itself, or an earlier version took it on trust) deletes nothing, and
// neither does the author of a group made before records carried their instant. This node's
// own account, named creator in its own store, deletes its own group on its other devices.
TEST_F(GroupSignals, DeletionsThatAreRejected) {
  const p2p::Keypair member = core::testing::keypair_from_seed(5);
  const Bytes author_id = core::testing::peer_id_of(author);
  const Bytes member_id = core::testing::peer_id_of(member);
  const core::Group proven = made();
  core::Group claimed = proven;  // the member's card named the member, and was taken on trust
  claimed.creator_peer_id = member_id;
  core::Group old = proven;  // made before groups carried their instant
  old.created_at_ns = 0;
  auto forged = core::decode_gossip_envelope(deletion(author, author_id, proven.id));
  ASSERT_TRUE(forged);
  auto broken = core::decode_delete_group_signal(forged->payload);
  broken->signature.back() ^= 1;
  struct Case {
    const char* name;
    std::optional<core::Group> stored;
    Bytes data;
    std::string verdict;
  };
  const Case cases[] = {
      {"a group this node does not hold", std::nullopt, deletion(author, author_id, proven.id), "NotCreator"},
      {"a member other than the creator", proven, deletion(member, member_id, proven.id), "NotCreator"},
      {"the creator's signal relayed by another", proven, deletion(author, member_id, proven.id), "NotCreator"},
      {"a broken signature", proven, envelope(13, core::encode_delete_group_signal(*broken), author_id), "Unsigned"},
      {"a member the row names creator without the id's proof", claimed, deletion(member, member_id, proven.id),
       "NotCreator"},
      {"the named creator of a group that carries no proof", old, deletion(author, author_id, proven.id),
       "NotCreator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) {
      ASSERT_TRUE(core::upsert_group(*context.store, *c.stored));
    }
    p2p::testing::LogCapture lines;
    deliver(c.data, core::group_topic(proven.id));
    EXPECT_EQ(lines.lines_with("[DELETE] Rejected DeleteGroup for " + proven.id.substr(0, 8) + ": " + c.verdict).size(),
              1u);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM groups"), c.stored ? 1 : 0);
  }
  EXPECT_TRUE(events->events().empty());
  EXPECT_TRUE(queued_commands().empty());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM group_deletions"), 0) << "a deletion refused is kept for nobody";

  core::Group own = old;  // this account's own group of before, in its own store
  own.creator_peer_id = node_peer;
  ASSERT_TRUE(core::upsert_group(*context.store, own));
  const p2p::Keypair own_key = core::testing::keypair_from_seed(2);  // the fixture's node_peer
  deliver(deletion(own_key, node_peer, proven.id), core::group_topic(proven.id));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM groups"), 0) << "its own account deletes it on its other devices";
}

// A member's leave on the topic: the member count hears of the peer that said it, and the leave
// its account signed is kept to pass on to the members who were away, the interface told once it
// is. None is kept of an older
// node's leave, one signed for another group, one whose signature does not hold, one said long
// before (the copy of an earlier leave) or one of a group this node does not hold.
TEST_F(GroupSignals, ALeaveOnTheTopicIsKeptSignedToPassOn) {
  ASSERT_TRUE(core::upsert_group(*context.store, group()));
  // This node saw the author in the group: someone it holds there.
  ASSERT_TRUE(core::record_group_members(*context.store, kGroup, {{author_peer.to_base58(), false}}, now - 60));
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

  // Beto, whom this node holds too, left: the author playing his leave is neither he nor one of
  // his devices, and it says nothing of the author either.
  const auto beto = core::testing::keypair_from_seed(5);
  ASSERT_TRUE(core::record_group_members(*context.store, kGroup,
                                         {{p2p::PeerId::from_public_key(beto.public_key()).to_base58(), false}},
                                         now - 60));
  told.clear();
  deliver(said(core::signed_member_leave(beto, kGroup, now + 1)));
  EXPECT_TRUE(told.empty()) << "the author counts still";
  EXPECT_EQ(core::list_member_leaves(*context.store, kGroup).value().size(), 1u) << "Beto's is not kept from it";
}

// Ana (the author) wrote in the group, so this node counts her, and left; the node hears leaves
// on the topic with the member count behind them, as the running program does.
class TopicLeaves : public GroupSignals {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core::upsert_group(*context.store, group()));
    author_message("la clave del grupo nace con el primer mensaje");
    share_key();
    deliver(author_message("hola").envelope);
    context.device_registry = registry;
    context.member_left = [this](const std::string& group_id, const p2p::PeerId& peer) {
      take_member_leave(sources(), group_id, peer, timers.now());
    };
    context.member_subscribed = [this](const std::string& group_id, const p2p::PeerId& peer) {
      take_subscribed_member(sources(), group_id, peer, timers.now());
    };
    context.member_wrote = [this](const std::string& group_id, const p2p::PeerId& writer) {
      take_member_row(sources(), group_id, writer, timers.now());
    };
  }
  MemberCountSources sources() {
    return {cache,
            *context.store,
            device_net::people_finder(registry),
            p2p::PeerId::from_bytes(node_peer).value(),
            std::nullopt,
            [this] { return now; },
            device_net::peer_ties(registry)};
  }
  /// The gossip delivery of `data` on the group's topic from `source`.
  void deliver_from(const p2p::PeerId& source, const Bytes& data) {
    p2p::gossipsub::event::Message delivery{
        source, p2p::gossipsub::MessageId{Bytes{2}},
        p2p::gossipsub::GossipMessage{source, data, 1, p2p::gossipsub::TopicHash{core::group_topic(kGroup)}}};
    handle_gossip_message(context, delivery);
  }
  static Bytes said(const core::DeleteGroupSignal& leave) {
    return core::member_left_envelope(leave.creator_peer_id, leave.timestamp, core::encode_delete_group_signal(leave));
  }
  /// The leaves kept, each as its leaver and time.
  std::vector<std::string> kept() {
    const auto leaves = core::list_member_leaves(*context.store, kGroup).value();
    std::vector<std::string> kept;
    for (const auto& leave : leaves) kept.push_back(said_by(leave));
    return kept;
  }
  static std::string said_by(const core::DeleteGroupSignal& leave) {
    const auto leaver = p2p::PeerId::from_bytes(leave.creator_peer_id).value();
    return leaver.to_base58() + " at " + std::to_string(leave.timestamp);
  }
  /// Whether the node records Ana among the group's members.
  bool counts_ana() {
    const auto members = core::group_members(*context.store, kGroup).value();
    return std::ranges::find(members, author_peer.to_base58()) != members.end();
  }

  std::shared_ptr<SharedDeviceRegistry> registry = std::make_shared<SharedDeviceRegistry>();
  MemberCountCache cache;
  p2p::ManualTimerSource timers;
};

// Someone who knows the group's id and holds no key publishes leaves signed by keys of its own,
// dated now: from one peer, or each from a peer of its own. Nobody here counts those people: none
// is kept, none adds a member row, and Ana's leave of an hour ago stays to be passed on.
TEST_F(TopicLeaves, AStrangersLeavesSignedByFreshKeysLeaveACountedMembersAlone) {
  const auto hers = core::signed_member_leave(author, kGroup, now - 3600);
  ASSERT_EQ(core::keep_member_leaves(*context.store, std::span(&hers, 1), now - 3600).value(), std::vector{hers});
  const auto rows_before = rows("SELECT COUNT(*) FROM group_members");
  const auto stranger = p2p::PeerId::from_public_key(core::testing::keypair_from_seed(9).public_key());
  for (const bool own_peers : {false, true}) {
    SCOPED_TRACE(own_peers ? "each from a peer of its own" : "all from one peer");
    for (int n = 0; n < 100; ++n) {
      const auto made_up = p2p::Keypair::generate_ed25519();
      deliver_from(own_peers ? p2p::PeerId::from_public_key(made_up.public_key()) : stranger,
                   said(core::signed_member_leave(made_up, kGroup, now)));
    }
    EXPECT_EQ(kept(), std::vector{said_by(hers)});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM group_members"), rows_before) << "no row for anyone made up";
  }
}

// The honest roads: a leave Ana's own program says, or one of her devices (its certificate names
// her account), is kept as a counted member's, and she counts no more; each time she came back
// before, by a proof of the key from that program well after her last leave.
TEST_F(TopicLeaves, AMembersLeaveFromHerOwnProgramOrOneOfHerDevicesIsKept) {
  const auto device = core::testing::keypair_from_seed(7);
  const auto device_peer = p2p::PeerId::from_public_key(device.public_key());
  const auto real_now = static_cast<std::uint64_t>(core::store_now_seconds());
  now = static_cast<std::int64_t>(real_now);
  auto certificate = core::sign_device_certificate(author, device, real_now - 60, 86'400);
  ASSERT_TRUE(certificate);
  ASSERT_TRUE(registry->registry.record(device_peer, *certificate, real_now));
  for (const auto& source : {author_peer, device_peer}) {
    SCOPED_TRACE(source == author_peer ? "her program" : "her device");
    take_member_proof(sources(), kGroup, source, timers.now());
    ASSERT_TRUE(counts_ana());
    ++now;
    const auto leave = core::signed_member_leave(author, kGroup, now);
    deliver_from(source, said(leave));
    EXPECT_EQ(kept(), std::vector{said_by(leave)});
    EXPECT_EQ(rows("SELECT counted FROM member_leaves"), 1);
    EXPECT_FALSE(counts_ana());
    now += core::kLeaveClockSkew + 1;
  }
}

// Ana leaves and comes back by a new invitation, her program on the topic again, and writes. Her
// old leave played again, by a peer that heard it or as her own message was, is neither kept nor
// counted: she stays a member, and nobody here passes her leave on.
TEST_F(TopicLeaves, ALeavePlayedAgainAfterItsLeaverCameBackIsNotKept) {
  take_subscribed_member(sources(), kGroup, author_peer, timers.now());
  const auto leave = core::signed_member_leave(author, kGroup, now);
  deliver(said(leave));
  ASSERT_EQ(kept(), std::vector{said_by(leave)});
  ASSERT_FALSE(counts_ana());
  now += 16;
  take_subscribed_member(sources(), kGroup, author_peer, timers.now());
  ASSERT_FALSE(counts_ana()) << "her program on the topic again is no sign of hers";
  now += 2;
  deliver(author_message("he vuelto").envelope);
  ASSERT_TRUE(counts_ana());
  ASSERT_TRUE(kept().empty()) << "back by her row";
  const auto replayer = p2p::PeerId::from_public_key(core::testing::keypair_from_seed(9).public_key());
  now += 2;
  deliver_from(replayer, said(leave));
  EXPECT_TRUE(kept().empty()) << "played again by another peer";
  now += 60;
  deliver(said(leave));
  EXPECT_TRUE(kept().empty()) << "her own message played again";
  EXPECT_TRUE(counts_ana());
}

// A member who was away, with a store of its own: it meets this node again, takes the leaves its
// page carries as the history saver does, and reads its member count.
struct AwayMember {
  explicit AwayMember(std::int64_t& clock) : now(clock) {
    core::Group g;
    g.id = kGroup;
    EXPECT_TRUE(core::upsert_group(*store, g));
  }
  /// It holds the group's key, as `holder` does; it saw `readers` and `seen` subscribe, and the
  /// readers proved the key to it.
  void knows(core::SqliteStore& holder, const std::vector<p2p::PeerId>& readers, const std::vector<p2p::PeerId>& seen) {
    const auto key = core::get_group_key(holder, kGroup).value().value();
    ASSERT_TRUE(core::upsert_group_key(*store, kGroup, key.key_hex, key.key_version));
    std::vector<core::KeyProof> proofs;
    for (const auto& reader : readers) proofs.push_back({reader.to_base58(), now - 600});
    ASSERT_TRUE(core::record_group_key_proofs(*store, kGroup, proofs, key.key_version));
    std::vector<core::MemberSighting> sightings;
    for (const auto* peers : {&readers, &seen}) {
      for (const auto& peer : *peers) sightings.push_back({peer.to_base58(), false});
    }
    ASSERT_TRUE(core::record_group_members(*store, kGroup, sightings, now - 600));
    (void)reads();
  }
  /// It meets `holder` again: the leaves its page carries, as a member is answered.
  void meets(core::SqliteStore& holder) {
    core::SignalMembers members(*store, kGroup, {});
    const auto leaves =
        core::take_page_leaves(*store, kGroup, core::pack_page_leaves(holder, kGroup), account.to_bytes(), members, now)
            .value();
    (void)take_signed_leaves(sources(), kGroup, leaves, timers.now());
  }
  /// The figure its group screen shows.
  std::optional<std::uint64_t> reads() { return take_member_count(sources(), kGroup, {}, timers.now()); }
  MemberCountSources sources() {
    return {cache, *store, device_net::people_finder(registry), account, std::nullopt, [this] { return now; }};
  }

  std::int64_t& now;
  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store = core::open_store(folder.path() / "db").value();
  p2p::PeerId account = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key());
  std::shared_ptr<SharedDeviceRegistry> registry = std::make_shared<SharedDeviceRegistry>();
  MemberCountCache cache;
  p2p::ManualTimerSource timers;
};

// Dani was away when Eva (the author) left; he counts her, who proved the key to him, while Carla
// and Beto, only seen there, count for nothing. A stranger then floods the topic with leaves of
// made-up people. Dani comes back and meets only this node: Eva's leave still reaches him, and he
// reads her gone.
TEST_F(TopicLeaves, AMemberAwayDuringALeaveReadsItAfterAStrangersFlood) {
  const auto carla = p2p::PeerId::from_public_key(core::testing::keypair_from_seed(11).public_key());
  const auto beto = p2p::PeerId::from_public_key(core::testing::keypair_from_seed(12).public_key());
  AwayMember dani(now);
  dani.knows(*context.store, {author_peer}, {carla, beto});
  EXPECT_EQ(dani.reads(), 2u) << "Dani and Eva";
  take_subscribed_member(sources(), kGroup, author_peer, timers.now());
  ++now;
  deliver(said(core::signed_member_leave(author, kGroup, now)));
  now += 30;
  const auto stranger = p2p::PeerId::from_public_key(core::testing::keypair_from_seed(9).public_key());
  for (int n = 0; n < 100; ++n) {
    deliver_from(stranger, said(core::signed_member_leave(p2p::Keypair::generate_ed25519(), kGroup, now)));
  }
  now += 60;
  dani.meets(*context.store);
  EXPECT_EQ(dani.reads(), 1u) << "Eva gone";
}

// Eva was away while Beto (the author) left, came back by a new invitation and wrote; a peer then
// played his leave again on the topic. Eva meets this node while Beto's program is off: nothing
// it passes on makes her read Beto gone.
TEST_F(TopicLeaves, AMemberAwayDuringALeaveAndARejoinStillCountsTheOneWhoCameBack) {
  AwayMember eva(now);
  eva.knows(*context.store, {author_peer}, {});
  EXPECT_EQ(eva.reads(), 2u) << "Eva and Beto";
  take_subscribed_member(sources(), kGroup, author_peer, timers.now());
  ++now;
  const auto leave = core::signed_member_leave(author, kGroup, now);
  deliver(said(leave));
  now += 16;
  take_subscribed_member(sources(), kGroup, author_peer, timers.now());
  now += 2;
  deliver(author_message("he vuelto").envelope);
  now += 2;
  deliver_from(p2p::PeerId::from_public_key(core::testing::keypair_from_seed(9).public_key()), said(leave));
  eva.meets(*context.store);
  EXPECT_EQ(eva.reads(), 2u) << "Beto counted";
}

// Ana (the author) left, and this node heard it on the topic: its group screen reads one member
// fewer. A sign of her own later than the leave, reaching it live, counts her again at once in the
// count the screen reads, with no lookup: her row by the topic, her proof of the key (made with
// each request, timed by this node's clock, so only past the skew a live leave is allowed). Her
// row from before the leave come late, a subscription or a proof under a made-up id, or her
// proof within the skew, bring nobody back (a made-up id that proves the key counts as itself,
// as anyone holding the key can make: the group keeps the latest few hundred of those).
TEST_F(TopicLeaves, ALeaverCountsAgainAtOnceWhenALaterSignOfHersArrives) {
  const auto made_up = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key());
  for (const bool by_row : {true, false}) {
    SCOPED_TRACE(by_row ? "her row by the topic" : "her proof of the key");
    take_subscribed_member(sources(), kGroup, author_peer, timers.now());
    const auto members = take_member_count(sources(), kGroup, {}, timers.now()).value();
    ASSERT_TRUE(counts_ana());
    const auto from_before = author_message("de antes");
    ++now;
    const auto left_at = now;
    deliver(said(core::signed_member_leave(author, kGroup, left_at)));
    ASSERT_EQ(cache.fresh(kGroup, timers.now()), members - 1) << "she left";
    now += 20;
    take_subscribed_member(sources(), kGroup, made_up, timers.now());
    EXPECT_FALSE(counts_ana()) << "a subscription under a made-up id";
    if (by_row) {
      deliver(from_before.envelope);
      EXPECT_FALSE(counts_ana()) << "her row from before the leave";
      deliver(author_message("he vuelto").envelope);
    } else {
      EXPECT_FALSE(take_member_proof(sources(), kGroup, author_peer, timers.now())) << "within the skew";
      now = left_at + core::kLeaveClockSkew + 1;
      (void)take_member_proof(sources(), kGroup, made_up, timers.now());
      EXPECT_FALSE(counts_ana()) << "a made-up peer's proof";
      EXPECT_TRUE(take_member_proof(sources(), kGroup, author_peer, timers.now()));
    }
    EXPECT_TRUE(counts_ana());
    const std::uint64_t made_up_counts = by_row ? 0 : 1;
    EXPECT_EQ(cache.fresh(kGroup, timers.now()), members + made_up_counts) << "counted again at once";
    (void)core::forget_group_members(*context.store, kGroup, {made_up.to_base58()});
    now += 60;
  }
}

// Eva was away while Beto (the author) left: she met this node while it still held his leave, and
// reads him gone. Beto came back by a new invitation and wrote; his row reaches her with no
// subscription of his heard. In a history page, the page says her count is to be taken again, and
// it counts him; by a road that tells nobody (stored as any admitted row is), the next count she
// takes counts him all the same.
TEST_F(TopicLeaves, AMemberWhoTookALeaveCountsTheLeaverAgainWhenHisLaterRowComes) {
  for (const bool in_a_page : {true, false}) {
    SCOPED_TRACE(in_a_page ? "in a history page" : "by a road that tells nobody");
    AwayMember eva(now);
    eva.knows(*context.store, {author_peer}, {});
    take_subscribed_member(sources(), kGroup, author_peer, timers.now());
    ++now;
    deliver(said(core::signed_member_leave(author, kGroup, now)));
    now += 30;
    eva.meets(*context.store);
    ASSERT_EQ(eva.reads(), 1u) << "Beto gone";
    now += 60;
    const auto back = author_message("he vuelto");
    if (in_a_page) {
      core::HistorySyncResponse page;
      core::append_frame(page.messages, core::encode_chat_message(back.sealed));
      page.total = 1;
      const core::PageSource from_here{core::InsertOrigin::OtherPeer, context.own_peer_id, {}};
      const auto report = core::save_history_page(*eva.store, kGroup, page, from_here, std::nullopt);
      ASSERT_TRUE(report);
      EXPECT_EQ(report->saved, 1u);
      EXPECT_TRUE(report->people_changed) << "the count is to be taken again";
    } else {
      ASSERT_TRUE(core::admit_and_store_chat_message(*eva.store, eva.account.to_bytes(), back.sealed,
                                                     core::InsertOrigin::OtherPeer));
    }
    EXPECT_EQ(eva.reads(), 2u) << "Eva and Beto";
    now += 60;
  }
}

class GroupCards : public GroupSignals {
 protected:
  Bytes card_of(const core::Group& g, const std::string& group_id = kGroup) { return card_by(author, g, group_id); }
  /// The card as `signer`, a member holding the key, seals and publishes it.
  Bytes card_by(const p2p::Keypair& signer, const core::Group& g, const std::string& group_id = kGroup) {
    auto key = core::get_group_key(*author_store, group_id);
    auto bytes = core::parse_group_key((*key)->key_hex);
    auto card = core::make_sealed_group_card(g, *bytes, 1, p2p::PeerId::from_public_key(signer.public_key()), signer);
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

// A group stored without a creator, as a join that found no card leaves it (a member joined by
// link while the creator was away), takes the creator a card proves, quietly: nothing shown
// changed; so does one that holds a creator an earlier version took on trust. A card that merely
// names a creator, itself or another, changes nothing: any member can seal one. The creator's
// deletion is taken once the creator is proven.
TEST_F(GroupCards, OnlyACardThatProvesTheCreatorNamesIt) {
  const core::Group proven = made();
  author_message("hola", proven.id);
  share_key(proven.id);
  core::Group stored = proven;
  stored.creator_peer_id.clear();
  stored.created_at_ns = 0;
  stored.name_at_creation.clear();
  ASSERT_TRUE(core::upsert_group(*context.store, stored));
  const auto creator_here = [&] { return (*core::get_group(*context.store, proven.id))->creator_peer_id; };
  core::Group claim = proven;
  claim.creator_peer_id = node_peer;
  claim.creator_name = "Otra";
  deliver(card_of(claim, proven.id), core::group_topic(proven.id));
  EXPECT_TRUE(creator_here().empty()) << "a card naming a creator it does not prove";
  core::Group unproven = proven;
  unproven.created_at_ns = 0;
  unproven.creator_name = "Ana";
  deliver(card_of(unproven, proven.id), core::group_topic(proven.id));
  EXPECT_TRUE(creator_here().empty()) << "a card naming the true creator without the proof";

  core::Group named = proven;
  named.creator_name = "Ana";
  deliver(card_of(named, proven.id), core::group_topic(proven.id));
  EXPECT_EQ(creator_here(), core::testing::peer_id_of(author));
  EXPECT_EQ((*core::get_group(*context.store, proven.id))->creator_name, "Ana");
  EXPECT_EQ((*core::get_group(*context.store, proven.id))->created_at_ns, proven.created_at_ns);
  deliver(card_of(claim, proven.id), core::group_topic(proven.id));
  EXPECT_EQ(creator_here(), core::testing::peer_id_of(author));
  EXPECT_EQ((*core::get_group(*context.store, proven.id))->creator_name, "Ana");

  core::Group on_trust = claim;  // what an earlier version kept from the member's card
  on_trust.created_at_ns = 0;
  ASSERT_TRUE(core::upsert_group(*context.store, on_trust));
  deliver(card_of(proven, proven.id), core::group_topic(proven.id));
  EXPECT_EQ(creator_here(), core::testing::peer_id_of(author));
  EXPECT_TRUE(events->events().empty());

  // The member who joined while the creator was away takes the creator's deletion now.
  deliver(deletion(author, core::testing::peer_id_of(author), proven.id), core::group_topic(proven.id));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM groups"), 0);
}

// A member knows what the creator's card carries. Cutting the creator's id after four bytes
// and moving them into the name proves nobody to a member who joined by link; the true card then
// names the creator, whose deletion is taken. A member's card naming the creator by another name,
// with facts that do not make the id or with the very proof, renames no one: the creator's own
// card does.
TEST_F(GroupCards, AForgedProofOrAMembersWordNamesNoCreator) {
  const core::Group proven = made();
  const p2p::Keypair mallory = core::testing::keypair_from_seed(3);
  author_message("hola", proven.id);
  share_key(proven.id);
  core::Group by_link = proven;
  by_link.creator_peer_id.clear();
  by_link.created_at_ns = 0;
  by_link.name_at_creation.clear();
  ASSERT_TRUE(core::upsert_group(*context.store, by_link));
  const auto here = [&] { return **core::get_group(*context.store, proven.id); };
  const auto topic = core::group_topic(proven.id);

  deliver(card_by(mallory, core::testing::tail_forgery(proven), proven.id), topic);
  EXPECT_TRUE(here().creator_peer_id.empty()) << "the tail of the creator's id proves no one";
  core::Group named = proven;
  named.creator_name = "Ana";
  deliver(card_of(named, proven.id), topic);
  ASSERT_EQ(here().creator_peer_id, core::testing::peer_id_of(author));
  ASSERT_EQ(here().creator_name, "Ana");

  struct Case {
    const char* what;
    std::function<void(core::Group&)> change;
  };
  const Case words[] = {
      {"another instant", [](core::Group& g) { g.created_at_ns += 1; }},
      {"the instant in whole seconds", [](core::Group& g) { g.created_at_ns = g.created_at * 1'000'000'000; }},
      {"another name at creation", [](core::Group& g) { g.name_at_creation = "montaña"; }},
      {"the true proof", [](core::Group&) {}},
  };
  for (const Case& c : words) {
    core::Group word = proven;
    word.creator_name = "Mallory";
    c.change(word);
    deliver(card_by(mallory, word, proven.id), topic);
    EXPECT_EQ(here().creator_name, "Ana") << "a member's card, " << c.what;
    EXPECT_EQ(here().created_at_ns, proven.created_at_ns) << c.what;
  }
  named.creator_name = "Ana María";
  deliver(card_of(named, proven.id), topic);
  EXPECT_EQ(here().creator_name, "Ana María") << "the creator's own card";

  deliver(deletion(author, core::testing::peer_id_of(author), proven.id), topic);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM groups"), 0);
}

// A member who joined by link takes the creator's proof from whichever card brings it first. A
// member's card bringing it, with the creator's true facts, names the creator by nobody's word
// but the creator's, moves no member count and dates the group only by the instant its id
// proves, here and in the directory; the creator's own card names the creator. On the creator's
// own program no member's card dates the group either.
TEST_F(GroupCards, AMembersCardWithTheTrueProofNamesNoOneCountsNoOneAndDatesNothing) {
  const core::Group proven = made();
  const p2p::Keypair mallory = core::testing::keypair_from_seed(3);
  author_message("hola", proven.id);
  share_key(proven.id);
  core::Group by_link = proven;
  by_link.creator_peer_id.clear();
  by_link.created_at_ns = 0;
  by_link.name_at_creation.clear();
  by_link.member_count = 2;
  ASSERT_TRUE(core::upsert_group(*context.store, by_link));
  const auto here = [&] { return **core::get_group(*context.store, proven.id); };
  const auto listed = [&] { return **core::get_directory_group(*context.store, proven.id); };
  const auto topic = core::group_topic(proven.id);
  const std::int64_t made_at = proven.created_at_ns / 1'000'000'000;

  core::Group word = proven;
  word.creator_name = "Mallory";
  word.member_count = 50;
  word.created_at = made_at - 86'400;
  deliver(card_by(mallory, word, proven.id), topic);
  ASSERT_EQ(here().creator_peer_id, core::testing::peer_id_of(author)) << "the proof enters";
  EXPECT_EQ(here().creator_name, "") << "but not the member's word for the creator's name";
  EXPECT_EQ(listed().creator_name, "");
  EXPECT_EQ(here().member_count, 2u);
  EXPECT_EQ(here().created_at, made_at);
  EXPECT_EQ(listed().created_at, made_at);

  core::Group named = proven;
  named.creator_name = "Ana";
  deliver(card_of(named, proven.id), topic);
  EXPECT_EQ(here().creator_name, "Ana") << "the creator's own card";
  EXPECT_EQ(listed().creator_name, "Ana");

  // The creator's own program, its row made at creation.
  core::Group own = proven;
  own.creator_name = "Ana";
  ASSERT_TRUE(core::upsert_group(*context.store, own));
  deliver(card_by(mallory, word, proven.id), topic);
  EXPECT_EQ(here().created_at, made_at) << "a member's card dated a day earlier";
  EXPECT_EQ(here().creator_name, "Ana");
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
