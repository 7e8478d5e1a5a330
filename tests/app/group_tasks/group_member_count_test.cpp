// A group's member count from its lookups, its topic's subscriptions, the proofs checked and the
// rows stored, over a real store and a device registry that holds real certificates: people
// rather than devices, this node always among them, members who joined counted while offline and
// across a restart, people seen by different lookups adding up, only people the group's proof
// counts (a made-up certified account, a keyless subscriber, a flood of fresh ids: nobody), a
// newcomer counted from its proof or its rows however many ids a group recorded, and one who left,
// heard on the topic or from a page of one who heard it, counted no more until a later sign of its
// own, whatever its program does on the topic; the user alone once everyone else known there left
// so.
#include "app/group_tasks/group_member_count.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include "core/messaging/member_leave.hpp"
#include "core/messaging/member_leave_standing.hpp"
#include "core/messaging/signal_members.hpp"
#include "core/store/group_key_proofs.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/member_leaves.hpp"
#include "core/store/messages_insert.hpp"
#include "tests/app/device_net/account_devices.hpp"
#include "tests/core/groups/proven_group.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

class GroupMemberCountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = core::open_store(folder.path() / "db").value();
    core::Group group;
    group.id = g;
    group.member_count = 1;
    ASSERT_TRUE(core::upsert_group(*store, group));
  }
  MemberCountSources sources(MemberCountCache& cache) {
    return {cache,      *store, device_net::people_finder(registry), own.peer(), own_device, [this] { return unix_now; },
            device_net::peer_ties(registry), &apart};
  }
  /// `cache` stands for one run of the program: a restart starts with an empty one.
  std::optional<std::uint64_t> take(MemberCountCache& cache, std::set<p2p::PeerId> found) {
    return take_member_count(sources(cache), g, std::move(found), timers.now());
  }
  std::uint32_t kept() { return core::get_group(*store, g).value()->member_count; }
  std::size_t recorded() { return core::group_members(*store, g).value().size(); }
  /// How a signed row of the group lies in the store: opened with the group's key, still sealed
  /// (nobody here can open it), or written in the clear.
  enum class RowForm { Opened, Sealed, InTheClear };
  void wrote(const p2p::PeerId& author, RowForm form) {
    core::ChatMessage message;
    message.group_id = g;
    message.id = "m-" + author.to_base58();
    message.sender_peer_id = author.to_bytes();
    message.timestamp = unix_now;
    message.seal = Bytes(103, 1);
    if (form != RowForm::InTheClear) message.enc_body = Bytes(40, 2);
    if (form != RowForm::Sealed) message.text = "hola";
    ASSERT_TRUE(core::insert_message(*store, message));
  }
  /// `author` wrote in the group (keyless, whose rows travel in the clear): the group's proof
  /// counts it.
  void wrote_in_the_clear(const p2p::PeerId& author) { wrote(author, RowForm::InTheClear); }
  /// The group holds a key, and `prover` proved it holds it too.
  void proved(const p2p::PeerId& prover) {
    if (!core::get_group_key(*store, g).value()) {
      ASSERT_TRUE(core::upsert_group_key(*store, g, std::string(64, 'a'), 1));
    }
    const core::KeyProof proof[] = {{prover.to_base58(), unix_now}};
    ASSERT_TRUE(core::record_group_key_proofs(*store, g, proof, 1));
  }
  /// The group is one `creator` made, as its record proves: stored again under the id made from
  /// its name, the creator and an instant, with what the old row held (its key, its count).
  void set_creator(const p2p::PeerId& creator) {
    auto group = core::get_group(*store, g).value().value();
    core::Group made = core::testing::proven_group("Grupo", creator.to_bytes());
    made.member_count = group.member_count;
    ASSERT_TRUE(core::upsert_group(*store, made));
    if (auto key = core::get_group_key(*store, g).value()) {
      ASSERT_TRUE(core::upsert_group_key(*store, made.id, key->key_hex, static_cast<std::uint32_t>(key->key_version)));
    }
    ASSERT_TRUE(core::delete_group_row(*store, g));
    g = made.id;
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::string g = "g";  // the group's id
  p2p::ManualTimerSource timers;
  std::int64_t unix_now = 1'800'000'000;
  std::shared_ptr<swarm_task::SharedDeviceRegistry> registry = std::make_shared<swarm_task::SharedDeviceRegistry>();
  testing::TestAccount own, friend_account;
  const p2p::PeerId own_device = own.device_in(*registry);
  UnprovenSightings apart;
  MemberCountCache cache_;  // one run's, for the tests that keep one run throughout
};

TEST_F(GroupMemberCountTest, PeopleAreCountedOnceWithThisNodeAmongThem) {
  const auto laptop = friend_account.device_in(*registry), phone = friend_account.device_in(*registry);
  wrote_in_the_clear(friend_account.peer());
  struct Case {
    const char* what;
    std::set<p2p::PeerId> found;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"this node's device and a friend's two devices", {own_device, laptop, phone}, 2},
      {"a friend's device before this node announced itself", {laptop}, 2},
  };
  for (const auto& c : cases) {
    MemberCountCache cache;
    EXPECT_EQ(take(cache, c.found), c.count) << c.what;
    EXPECT_EQ(cache.fresh(g, timers.now()), c.count) << c.what;
    EXPECT_EQ(kept(), c.count) << c.what << ": kept in the group's row";
  }
}

// Five people joined and wrote there, one of them under its account's own key; one is offline at
// every later lookup, and a restart forgets nothing: members are the people who joined, not those
// online.
TEST_F(GroupMemberCountTest, MembersWhoJoinedCountWhileOfflineAndAcrossARestart) {
  testing::TestAccount ana, beto, carla, dario;
  const auto a = ana.device_in(*registry), b = beto.device_in(*registry), c = carla.device_in(*registry);
  const auto d = dario.device_in(*registry);
  const auto stranger = p2p::PeerId::random();  // an account's own key: no certificate to prove it
  for (const auto& writer : {ana.peer(), beto.peer(), carla.peer(), dario.peer(), stranger}) wrote_in_the_clear(writer);
  MemberCountCache before;
  EXPECT_EQ(take(before, {own_device, a, b}), 3u);
  EXPECT_EQ(take(before, {c, d}), 5u) << "people seen by different lookups add up";
  EXPECT_EQ(take(before, {a, b, c}), 5u) << "one member offline is still a member";
  EXPECT_EQ(take(before, {stranger}), 6u);
  MemberCountCache after_restart;
  EXPECT_EQ(take(after_restart, {}), 6u) << "nobody announced yet: everyone who joined counts";
  EXPECT_EQ(take(after_restart, {own.peer()}), 6u);
  EXPECT_EQ(after_restart.fresh(g, timers.now()), 6u);
  EXPECT_EQ(kept(), 6u);
}

// Who counts, seen now or away, is who the group's own rows prove a member. In a keyed group
// that is whoever signed a row this node opened with the key, and the creator its record proves;
// a certificate proves only whose device a peer is, and anybody can sign one for an account of
// their own making, as anybody knowing the group's id can offer a row it cannot open. Everyone
// else counts for nothing, and leaves no row behind.
TEST_F(GroupMemberCountTest, OnlyTheGroupsProofCountsAPersonSeenOrAway) {
  ASSERT_TRUE(core::upsert_group_key(*store, g, std::string(64, 'a'), 1));
  testing::TestAccount writer, creator, lurker, made_up;
  const auto own_key = p2p::PeerId::random(), sealer = p2p::PeerId::random(), clear = p2p::PeerId::random();
  set_creator(creator.peer());
  struct Case {
    const char* who;
    p2p::PeerId peer;     // as a lookup finds it
    p2p::PeerId account;  // as it is recorded
    std::optional<RowForm> wrote;
    bool stays;
  };
  const Case cases[] = {
      {"a certified account that wrote a row opened here", writer.device_in(*registry), writer.peer(), RowForm::Opened, true},
      {"an account's own key that wrote a row opened here", own_key, own_key, RowForm::Opened, true},
      {"the creator the group's record proves", creator.device_in(*registry), creator.peer(), std::nullopt, true},
      {"a made-up account with a certificate of its own signing and a sealed row", made_up.device_in(*registry),
       made_up.peer(), RowForm::Sealed, false},
      {"a certified account that never wrote, no different from a made-up one", lurker.device_in(*registry),
       lurker.peer(), std::nullopt, false},
      {"a key that offered a sealed row nobody here can open", sealer, sealer, RowForm::Sealed, false},
      {"a key that offered a row in the clear", clear, clear, RowForm::InTheClear, false},
  };
  std::set<p2p::PeerId> found;
  for (const auto& c : cases) {
    if (c.wrote) wrote(c.account, *c.wrote);
    found.insert(c.peer);
  }
  std::vector<std::string> stay{own.peer().to_base58()};
  for (const auto& c : cases) {
    if (c.stays) stay.push_back(c.account.to_base58());
  }
  std::sort(stay.begin(), stay.end());
  MemberCountCache cache;
  EXPECT_EQ(take(cache, found), stay.size()) << "while seen";
  EXPECT_EQ(core::group_members(*store, g).value(), stay) << "nobody else has a row";
  unix_now += 30 * core::kUntiedMemberSeconds;
  EXPECT_EQ(take(cache, {}), stay.size()) << "a month later";
  const auto members = core::group_members(*store, g).value();
  for (const auto& c : cases) {
    EXPECT_EQ(std::binary_search(members.begin(), members.end(), c.account.to_base58()), c.stays) << c.who;
  }
}

// A key holder scripting 50,000 fresh peer ids, each proving the key once, the first and the last
// 1,000 also showing themselves: the group counts a few hundred at most (those it keeps proofs of,
// the first that came: the later ones push out only each other), then and a month later, beside
// the reader who keeps proving it reads (from a device of its account: the person is counted,
// once).
TEST_F(GroupMemberCountTest, FreshPeerIdsProvingTheKeyKeepAFewHundredCountedAtMost) {
  ASSERT_TRUE(core::upsert_group_key(*store, g, std::string(64, 'a'), 1));
  testing::TestAccount reader;
  const auto reader_device = reader.device_in(*registry);
  std::vector<core::KeyProof> fresh_proofs;
  std::set<p2p::PeerId> found{reader_device};
  constexpr int kFresh = 50000, kShown = 2000;
  for (int n = 0; n < kFresh; ++n) {
    const auto fresh = p2p::PeerId::random();
    fresh_proofs.push_back({fresh.to_base58(), unix_now - kFresh + n});
    if (n < kShown / 2 || n >= kFresh - kShown / 2) found.insert(fresh);
  }
  ASSERT_TRUE(core::record_group_key_proofs(*store, g, fresh_proofs, 1));
  const core::KeyProof reads[] = {{reader_device.to_base58(), unix_now + 1}};
  ASSERT_TRUE(core::record_group_key_proofs(*store, g, reads, 1));
  MemberCountCache cache;
  EXPECT_EQ(take(cache, found), static_cast<std::uint64_t>(core::kGroupKeyProofsKept) + 1)
      << "while seen, the proofs the group keeps: the first fresh ones beside the reader's";
  unix_now += 30 * core::kUntiedMemberSeconds;
  static_assert(core::kGroupKeyProofsKept < kShown, "a few hundred at most");
  EXPECT_EQ(take(cache, {}), static_cast<std::uint64_t>(core::kGroupKeyProofsKept) + 1)
      << "this node, the reader and the first fresh ones the group keeps proofs of";
  const auto members = core::group_members(*store, g).value();
  EXPECT_TRUE(std::binary_search(members.begin(), members.end(), reader.peer().to_base58())) << "the reader";
}

// This node, three writers and five readers who only read. A writer leaves, and the group's key
// moves on: the readers proved the earlier key and can prove the new one only once they ask
// again, so they keep counting meanwhile, and the deletion's bound of 3 still sees them; the
// writer who left counts no more.
TEST_F(GroupMemberCountTest, ReadersWhoProvedTheEarlierKeyCountAcrossAKeyChange) {
  ASSERT_TRUE(core::upsert_group_key(*store, g, std::string(64, 'a'), 1));
  testing::TestAccount ana, beto, carla;
  const auto ana_laptop = ana.device_in(*registry);
  std::set<p2p::PeerId> found{ana_laptop, beto.device_in(*registry), carla.device_in(*registry)};
  for (auto* writer : {&ana, &beto, &carla}) wrote(writer->peer(), RowForm::Opened);
  for (int n = 0; n < 5; ++n) {
    const auto reader = p2p::PeerId::random();
    proved(reader);
    found.insert(reader);
  }
  MemberCountCache cache;
  EXPECT_EQ(take(cache, found), 9u);
  EXPECT_TRUE(take_member_leave(sources(cache), g, ana_laptop, timers.now()));
  EXPECT_EQ(take(cache, {}), 8u) << "the writer who left";
  ASSERT_TRUE(core::upsert_group_key(*store, g, std::string(64, 'b'), 2));
  EXPECT_EQ(take(cache, {}), 8u) << "the key moved on: the readers who proved the earlier one still count";
  MemberCountCache after_restart;
  EXPECT_EQ(take(after_restart, {}), 8u);
}

// A group that never had a key travels in the clear: whoever signed a row in it wrote there as
// any member does, and stays counted; peers seen that wrote nothing there count for nothing.
TEST_F(GroupMemberCountTest, InAGroupWithoutKeyARowInTheClearKeepsItsWriterCounted) {
  const auto fleeting = p2p::PeerId::random(), writer = p2p::PeerId::random(), back = p2p::PeerId::random();
  wrote(writer, RowForm::InTheClear);
  MemberCountCache cache;
  EXPECT_EQ(take(cache, {fleeting, writer, back}), 2u) << "this node and the one who wrote";
  EXPECT_EQ(take(cache, {back}), 2u);
  unix_now += 30 * core::kUntiedMemberSeconds;
  EXPECT_EQ(take(cache, {}), 2u) << "a month later, the writer still";
}

// Ties an earlier version gave (to any certified account, or to any peer whose sealed row was
// stored) are settled by the proof at the next recording: such a row counts no more, and ages as
// any other.
TEST_F(GroupMemberCountTest, ATieWithoutProofLeftByAnEarlierVersionIsUndone) {
  ASSERT_TRUE(core::upsert_group_key(*store, g, std::string(64, 'a'), 1));
  testing::TestAccount made_up;
  const auto writer = p2p::PeerId::random();
  wrote(writer, RowForm::Opened);
  ASSERT_TRUE(core::record_group_members(*store, g, {{made_up.peer().to_base58(), true}}, unix_now));
  MemberCountCache cache;
  EXPECT_EQ(take(cache, {writer}), 2u) << "untied by the first recording";
  unix_now += core::kUntiedMemberSeconds + 1;
  EXPECT_EQ(take(cache, {}), 2u);
  EXPECT_EQ(recorded(), 2u) << "gone a day after it was last seen";
}

// A device proves the key for itself: before its certificate came it counts as itself.
TEST_F(GroupMemberCountTest, ADeviceSeenBeforeItsCertificateBecomesItsAccount) {
  const auto device = p2p::Keypair::generate_ed25519();
  const auto early = p2p::PeerId::from_public_key(device.public_key());
  proved(early);
  MemberCountCache cache;
  EXPECT_EQ(take(cache, {early}), 2u) << "no certificate yet: it counts as itself";
  friend_account.certify_in(*registry, device);
  const auto phone = friend_account.device_in(*registry);
  EXPECT_EQ(take(cache, {early, phone}), 2u) << "its certificate came: the device is the friend's account";
  std::vector<std::string> accounts{own.peer().to_base58(), friend_account.peer().to_base58()};
  std::sort(accounts.begin(), accounts.end());
  EXPECT_EQ(core::group_members(*store, g).value(), accounts) << "the device's own row gave way";
}

// Earlier versions kept every id a lookup named, up to the cap: a group they filled counts none of
// them, and still counts the person who joins now.
TEST_F(GroupMemberCountTest, ANewcomerCountsInAGroupFullOfRecordedIds) {
  std::vector<core::MemberSighting> made_up;
  for (std::int64_t i = 0; i < core::kGroupMembersKept; ++i) made_up.push_back({p2p::PeerId::random().to_base58()});
  ASSERT_TRUE(core::record_group_members(*store, g, made_up, unix_now));
  MemberCountCache cache;
  const auto laptop = friend_account.device_in(*registry);
  wrote_in_the_clear(friend_account.peer());
  unix_now += 10;
  EXPECT_EQ(take(cache, {laptop}), 2u);
  const auto members = core::group_members(*store, g).value();
  EXPECT_TRUE(std::binary_search(members.begin(), members.end(), friend_account.peer().to_base58()));
  EXPECT_TRUE(std::binary_search(members.begin(), members.end(), own.peer().to_base58()));
  EXPECT_EQ(members.size(), static_cast<std::size_t>(core::kGroupMembersKept));
}

// The figure the group's row held is no floor: an earlier version kept the largest any card
// carried, and a member who left still holds the key and can seal any figure in one. The people
// the proof counts are recorded and outlive a restart, so a lookup that reaches nobody still
// counts them, and the row is set right.
TEST_F(GroupMemberCountTest, TheFigureTheRowHeldIsNoFloor) {
  struct Case {
    const char* what;
    std::uint32_t row;
    std::set<p2p::PeerId> found;
  };
  const Case cases[] = {
      {"an earlier version's row, flooded by cards", 124, {}},
      {"a card's figure a member sealed after leaving", 50, {own_device}},
      {"a small figure", 3, {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(core::set_group_member_count(*store, g, c.row));
    MemberCountCache cache;
    EXPECT_EQ(take(cache, c.found), 1u) << c.what << ": this node alone";
    EXPECT_EQ(kept(), 1u) << c.what;
  }
  const auto laptop = friend_account.device_in(*registry);
  wrote_in_the_clear(friend_account.peer());
  EXPECT_EQ(take(cache_, {laptop}), 2u);
  ASSERT_TRUE(core::set_group_member_count(*store, g, 124));
  MemberCountCache after_restart;
  EXPECT_EQ(take(after_restart, {}), 2u) << "the friend recorded, offline now";
  EXPECT_EQ(kept(), 2u);
}

// Right after a member shows itself on the group's topic, its subscription counts it: the count
// shown need not wait for the next lookup of the hash table.
TEST_F(GroupMemberCountTest, AMemberSubscribingToTheTopicCountsAtOnce) {
  MemberCountCache cache;
  EXPECT_EQ(take(cache, {}), 1u);
  const auto laptop = friend_account.device_in(*registry), phone = friend_account.device_in(*registry);
  wrote_in_the_clear(friend_account.peer());
  EXPECT_TRUE(take_subscribed_member(sources(cache), g, laptop, timers.now()));
  EXPECT_EQ(cache.fresh(g, timers.now()), 2u);
  EXPECT_FALSE(take_subscribed_member(sources(cache), g, phone, timers.now())) << "the same person";
  EXPECT_EQ(kept(), 2u);
  // A group this node does not hold is not counted.
  EXPECT_FALSE(take_subscribed_member(sources(cache), "elsewhere", laptop, timers.now()));
  EXPECT_TRUE(core::group_members(*store, "elsewhere").value().empty());
}

// A member who says it left stops counting at once, the creator whose record proves her a member
// too, and the count kept says so even with this node alone (it is no lookup that reached
// nobody). The hash table still names her for two days, and her program may come back to the
// topic: neither changes anything. A proof of the key, well after her leave, counts her again.
TEST_F(GroupMemberCountTest, OneWhoSaysItLeftCountsNoMoreUntilASignOfHersComes) {
  ASSERT_TRUE(core::upsert_group_key(*store, g, std::string(64, 'a'), 1));
  set_creator(friend_account.peer());
  const auto laptop = friend_account.device_in(*registry);
  MemberCountCache cache;
  EXPECT_EQ(take(cache, {laptop}), 2u);
  EXPECT_FALSE(take_member_leave(sources(cache), g, own_device, timers.now())) << "this node's own account stays";
  EXPECT_TRUE(take_member_leave(sources(cache), g, laptop, timers.now()));
  EXPECT_EQ(cache.fresh(g, timers.now()), 1u);
  EXPECT_EQ(kept(), 1u);
  MemberCountCache next_run;
  EXPECT_EQ(take(next_run, {laptop}), 1u) << "a lookup that still finds her";
  ++unix_now;
  EXPECT_FALSE(take_subscribed_member(sources(next_run), g, laptop, timers.now())) << "her program on the topic";
  unix_now += core::kLeaveClockSkew;
  EXPECT_TRUE(take_member_proof(sources(next_run), g, laptop, timers.now()));
  EXPECT_EQ(next_run.fresh(g, timers.now()), 2u) << "back";
  EXPECT_FALSE(take_member_leave(sources(next_run), "elsewhere", laptop, timers.now())) << "a group not held";
}

// A member who was away learns of a leave from a page of one who heard it: the leaver, proven by
// the creator's record, counts no more from when she left, and the count kept says so even with
// this node alone; the same leave again changes nothing. One who proved the key here since her
// leave stays a member, and her leave goes no further from here; this node's own account, or a
// group it does not hold, is never left this way.
TEST_F(GroupMemberCountTest, ALeaveHeardElsewhereCountsFromWhenItWasSaid) {
  ASSERT_TRUE(core::upsert_group_key(*store, g, std::string(64, 'a'), 1));
  set_creator(friend_account.peer());
  const auto laptop = friend_account.device_in(*registry);
  MemberCountCache cache;
  EXPECT_EQ(take(cache, {laptop}), 2u);
  const auto leave = core::signed_member_leave(friend_account.key, g, unix_now + 5);
  EXPECT_FALSE(take_signed_leaves(sources(cache), g, {core::signed_member_leave(own.key, g, unix_now + 5)},
                                  timers.now()))
      << "this node's own account stays";
  EXPECT_FALSE(take_signed_leaves(sources(cache), "elsewhere", {leave}, timers.now())) << "a group not held";
  EXPECT_TRUE(take_signed_leaves(sources(cache), g, {leave}, timers.now()));
  EXPECT_EQ(cache.fresh(g, timers.now()), 1u);
  EXPECT_EQ(kept(), 1u);
  EXPECT_FALSE(take_signed_leaves(sources(cache), g, {leave}, timers.now())) << "the same leave again";
  MemberCountCache next_run;
  EXPECT_EQ(take(next_run, {laptop}), 1u) << "a lookup that still finds her";

  // She joins again and proves the key here; an older leave passed on afterwards leaves her
  // counted, and goes.
  unix_now += core::kLeaveClockSkew + 10;
  EXPECT_TRUE(take_member_proof(sources(next_run), g, laptop, timers.now()));
  ASSERT_TRUE(core::keep_member_leaves(*store, std::span(&leave, 1), unix_now));
  EXPECT_FALSE(take_signed_leaves(sources(next_run), g, {leave}, timers.now()));
  EXPECT_EQ(next_run.fresh(g, timers.now()), 2u);
  EXPECT_TRUE(core::list_member_leaves(*store, g).value().empty()) << "passed on no more";
}

// A leaver's own program back on the topic without the key (joining by the id, as anybody can)
// proves nothing: she stays left, here and on every member that holds her kept leave, for as long
// as it is kept (her row of a leaver goes after two days, the leave after a month), and the leave
// goes on to those who were away. A subscription heard before the leave reached this node does not
// outlive it either, so a member away at the leave takes it from a page all the same.
TEST_F(GroupMemberCountTest, ALeaversProgramBackOnTheTopicUndoesNoLeave) {
  const auto laptop = friend_account.device_in(*registry);
  // Another member, who will be away at the leave, with a store of its own.
  corvetail::testing::TempFolder away_folder;
  auto away = core::open_store(away_folder.path() / "db").value();
  core::Group group;
  group.id = g;
  ASSERT_TRUE(core::upsert_group(*away, group));
  MemberCountCache cache, away_cache;
  for (auto* counts : {&cache, &away_cache}) {
    wrote_in_the_clear(friend_account.peer());
    EXPECT_EQ(take(*counts, {laptop}), 2u);
    std::swap(store, away);
  }
  unix_now += 10;
  const auto leave = core::signed_member_leave(friend_account.key, g, unix_now);
  ASSERT_TRUE(core::keep_member_leaves(*store, std::span(&leave, 1), unix_now));
  ASSERT_TRUE(take_member_leave(sources(cache), g, laptop, timers.now()));
  unix_now += 60;
  EXPECT_FALSE(take_subscribed_member(sources(cache), g, laptop, timers.now()));
  EXPECT_EQ(take(cache, {laptop}), 1u) << "her program on the topic is no sign of hers";
  EXPECT_EQ(core::list_member_leaves(*store, g).value(), std::vector{leave}) << "passed on still";
  unix_now += core::kLeftMemberSeconds + 1;
  EXPECT_FALSE(take_subscribed_member(sources(cache), g, laptop, timers.now()));
  EXPECT_EQ(take(cache, {laptop}), 1u) << "days later, while her signed leave is kept";
  unix_now -= core::kLeftMemberSeconds + 1;

  // The member away at the leave hears her program subscribe before a page brings the leave.
  std::swap(store, away);
  EXPECT_FALSE(take_subscribed_member(sources(away_cache), g, laptop, timers.now()));
  core::SignalMembers members(*store, g, {});
  const auto share = core::leave_share(*store, leave, members);
  ASSERT_TRUE(share.has_value()) << "the leave stands against a subscription heard after it";
  ASSERT_TRUE(core::keep_member_leaves(*store, std::span(&leave, 1), unix_now, *share));
  EXPECT_TRUE(take_signed_leaves(sources(away_cache), g, {leave}, timers.now()));
  EXPECT_EQ(away_cache.fresh(g, timers.now()), 1u) << "the member who was away reads her gone";
  std::swap(store, away);
}

// Days after a leave, her row of a leaver gone and her signed leave still kept, a sign of her own
// counts her again, as it did the day she left: her proof of the key checked just now (the
// program's book of proofs stores it on a job of its own, maybe later) at once, a row she writes
// there from the next lookup that finds her.
TEST_F(GroupMemberCountTest, DaysAfterALeaveASignOfHersCountsHerAgain) {
  struct Case {
    const char* sign;
    // Whether the sign counted her at once.
    std::function<bool(const testing::TestAccount&, const p2p::PeerId&)> shows;
    bool at_once;
  };
  const Case cases[] = {
      {"a row she writes",
       [&](const testing::TestAccount& her, const p2p::PeerId&) {
         core::ChatMessage again;
         again.group_id = g;
         again.id = "again-" + her.peer().to_base58();
         again.sender_peer_id = her.peer().to_bytes();
         again.timestamp = unix_now;
         again.seal = Bytes(103, 1);
         again.text = "he vuelto";
         EXPECT_TRUE(core::insert_message(*store, again));
         return take_member_row(sources(cache_), g, her.peer(), timers.now());
       },
       false},
      {"her proof of the key, not stored yet",
       [&](const testing::TestAccount&, const p2p::PeerId& laptop) {
         return take_member_proof(sources(cache_), g, laptop, timers.now());
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sign);
    testing::TestAccount her;
    const auto laptop = her.device_in(*registry);
    wrote_in_the_clear(her.peer());
    const auto counted = take(cache_, {laptop}).value();
    unix_now += 10;
    const auto leave = core::signed_member_leave(her.key, g, unix_now);
    ASSERT_TRUE(core::keep_member_leaves(*store, std::span(&leave, 1), unix_now));
    ASSERT_TRUE(take_member_leave(sources(cache_), g, laptop, timers.now()));
    unix_now += core::kLeftMemberSeconds + 1;
    EXPECT_EQ(take(cache_, {laptop}), counted - 1) << "her program on the topic, days later";
    EXPECT_EQ(c.shows(her, laptop), c.at_once);
    EXPECT_EQ(take(cache_, {laptop}), counted) << "back";
  }
}

// Alone in a group is what this node knows, not a count of one, which a group just joined or just
// created reads too while its sends go as soon as someone joins: alone only once there was
// someone else and each one it knew there (met, a writer of its rows, the creator its record
// proves) left by a signed leave it holds, heard on the topic or passed on, and was not heard
// joining since.
TEST_F(GroupMemberCountTest, AloneOnlyOnceEveryoneElseKnownLeftByASignedLeave) {
  testing::TestAccount ana, beto, carla;
  const std::map<const testing::TestAccount*, p2p::PeerId> device{
      {&ana, ana.device_in(*registry)}, {&beto, beto.device_in(*registry)}, {&carla, carla.device_in(*registry)}};
  MemberCountCache cache;
  using Person = const testing::TestAccount&;
  const auto wrote_there = [&](const std::string& id, Person who) {
    core::ChatMessage message;
    message.group_id = id;
    message.id = id + "-" + who.peer().to_base58();
    message.sender_peer_id = who.peer().to_bytes();
    message.timestamp = unix_now;
    message.seal = Bytes(103, 1);
    message.text = "hola";
    ASSERT_TRUE(core::insert_message(*store, message));
  };
  // Met: a writer there, seen by a lookup.
  const auto met = [&](const std::string& id, Person who) {
    wrote_there(id, who);
    (void)take_member_count(sources(cache), id, {device.at(&who)}, timers.now());
  };
  // The record names the creator: with the proof its id gives (the group is then stored under
  // the proven id, which `proven_ids` keeps by the case's own), or as a claim.
  std::map<std::string, std::string> proven_ids;
  const auto created_by = [&](const std::string& id, const p2p::PeerId& creator, bool proven = false) {
    auto group = core::get_group(*store, id).value().value();
    group.creator_peer_id = creator.to_bytes();
    if (proven) {
      ASSERT_TRUE(core::delete_group_row(*store, id));
      group = core::testing::proven_group(id, creator.to_bytes());
      group.member_count = 1;
      proven_ids[id] = group.id;
    }
    ASSERT_TRUE(core::upsert_group(*store, group));
  };
  const auto kept = [&](const core::DeleteGroupSignal& leave) {
    ASSERT_TRUE(core::keep_member_leaves(*store, std::span(&leave, 1), unix_now));
  };
  const auto left_on_topic = [&](const std::string& id, Person who) {
    (void)take_member_leave(sources(cache), id, device.at(&who), timers.now());
    kept(core::signed_member_leave(who.key, id, unix_now));
  };
  const auto left_passed_on = [&](const std::string& id, Person who) {
    const auto leave = core::signed_member_leave(who.key, id, unix_now);
    kept(leave);
    (void)take_signed_leaves(sources(cache), id, {leave}, timers.now());
  };
  const auto left_unsigned = [&](const std::string& id, Person who) {
    (void)take_member_leave(sources(cache), id, device.at(&who), timers.now());
  };
  // Joined again: the key proved well after the leave.
  const auto joined_again = [&](const std::string& id, Person who) {
    unix_now += core::kLeaveClockSkew + 10;
    (void)take_member_proof(sources(cache), id, device.at(&who), timers.now());
  };
  const auto joined_again_before_certified = [&](const std::string& id, Person who) {
    unix_now += core::kLeaveClockSkew + 10;
    const auto laptop = p2p::Keypair::generate_ed25519();
    (void)take_member_proof(sources(cache), id, p2p::PeerId::from_public_key(laptop.public_key()), timers.now());
    (void)who.certify_in(*registry, laptop);
  };
  const auto joined_again_elsewhere = [&](const std::string& id, Person who) {
    unix_now += 10;
    const core::MemberRecord seen{who.peer().to_base58(), unix_now, unix_now, 0};
    ASSERT_TRUE(core::merge_group_member_records(*store, id, {seen}, unix_now));
  };
  struct Case {
    const char* what;
    std::function<void(const std::string&)> heard;
    bool alone;
  };
  const Case cases[] = {
      {"a group just joined by invitation, nobody in it met yet", [](const std::string&) {}, false},
      {"a group just created, its invitees not joined yet", [&](const std::string& id) { created_by(id, own.peer()); },
       false},
      {"everyone met left, heard on the topic",
       [&](const std::string& id) {
         met(id, ana); met(id, beto);
         left_on_topic(id, ana); left_on_topic(id, beto);
       },
       true},
      {"the one met left, passed on by someone who heard it",
       [&](const std::string& id) { met(id, ana); left_passed_on(id, ana); }, true},
      {"one left and another stays",
       [&](const std::string& id) { met(id, ana); met(id, beto); left_on_topic(id, ana); }, false},
      {"the one who left joined again",
       [&](const std::string& id) { met(id, ana); left_on_topic(id, ana); joined_again(id, ana); }, false},
      {"the one who left joined again from a device whose certificate came afterwards",
       [&](const std::string& id) { met(id, ana); left_on_topic(id, ana); joined_again_before_certified(id, ana); },
       false},
      {"the one who left joined again, as another device of the account saw",
       [&](const std::string& id) { met(id, ana); left_on_topic(id, ana); joined_again_elsewhere(id, ana); }, false},
      {"the one met left with no signed leave, as an older program says it",
       [&](const std::string& id) { met(id, ana); left_unsigned(id, ana); }, false},
      {"a writer of its rows never met stays, besides the one who left",
       [&](const std::string& id) { met(id, ana); wrote_there(id, beto); left_on_topic(id, ana); }, false},
      {"the writer of its rows, never met, left",
       [&](const std::string& id) { wrote_there(id, beto); left_passed_on(id, beto); }, true},
      {"the creator its record proves, never met, stays besides the one who left",
       [&](const std::string& id) {
         created_by(id, carla.peer(), true);
         met(proven_ids[id], ana);
         left_on_topic(proven_ids[id], ana);
       },
       false},
      {"a creator its record names without the proof, never met, is nobody's word",
       [&](const std::string& id) { created_by(id, carla.peer()); met(id, ana); left_on_topic(id, ana); }, true},
      {"the creator, the only other one, left before deleting it",
       [&](const std::string& id) {
         created_by(id, carla.peer(), true);
         met(proven_ids[id], carla);
         left_on_topic(proven_ids[id], carla);
       },
       true},
  };
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const auto& c = cases[n];
    const auto id = "alone-" + std::to_string(n);
    core::Group group;
    group.id = id;
    group.member_count = 1;
    ASSERT_TRUE(core::upsert_group(*store, group));
    c.heard(id);
    EXPECT_EQ(left_alone(sources(cache), proven_ids.contains(id) ? proven_ids[id] : id), c.alone) << c.what;
  }
  EXPECT_FALSE(left_alone(sources(cache), "not-held")) << "a group not held";
}

// The node that joins last hears its fellow members subscribe, the writers of the rows it took:
// each is recorded, but no count is kept from those records alone, so the interface's next
// question looks the group up whole instead of reading a part of it for minutes.
TEST_F(GroupMemberCountTest, SubscriptionsBeforeAnyLookupKeepNoCount) {
  testing::TestAccount ana, beto, carla;
  for (const auto* writer : {&ana, &beto, &carla}) wrote_in_the_clear(writer->peer());
  const auto a = ana.device_in(*registry), b = beto.device_in(*registry);
  MemberCountCache cache;
  EXPECT_TRUE(take_subscribed_member(sources(cache), g, a, timers.now()));
  EXPECT_FALSE(cache.fresh(g, timers.now()).has_value()) << "one member of three is no count";
  EXPECT_EQ(take(cache, {a, b}), 3u) << "the lookup finds everyone";
  timers.advance(std::chrono::seconds(MemberCountCache::kFreshSeconds + 1));
  EXPECT_TRUE(take_subscribed_member(sources(cache), g, carla.device_in(*registry), timers.now()));
  EXPECT_FALSE(cache.fresh(g, timers.now()).has_value()) << "an old count is not renewed from records";
  EXPECT_EQ(recorded(), 4u);
}

// Fresh keyless ids subscribing to a small group's topic, found by the next lookup as peers heard
// there, and each saying it left: the count stays the two people the proof counts, kept and shown,
// so the creator may still delete it, and none of them leaves a row behind.
TEST_F(GroupMemberCountTest, AFloodOfKeylessSubscribersCountsForNothing) {
  ASSERT_TRUE(core::upsert_group_key(*store, g, std::string(64, 'a'), 1));
  const auto laptop = friend_account.device_in(*registry);
  proved(laptop);
  MemberCountCache cache;
  ASSERT_EQ(take(cache, {laptop}), 2u);
  std::set<p2p::PeerId> flood;
  for (int n = 0; n < 300; ++n) {
    const auto fresh = p2p::PeerId::random();
    flood.insert(fresh);
    EXPECT_FALSE(take_subscribed_member(sources(cache), g, fresh, timers.now()));
  }
  EXPECT_EQ(cache.fresh(g, timers.now()), 2u) << "subscriptions";
  EXPECT_EQ(take(cache, flood), 2u) << "a lookup that finds them all";
  for (const auto& fresh : flood) EXPECT_FALSE(take_member_leave(sources(cache), g, fresh, timers.now()));
  EXPECT_EQ(kept(), 2u);
  EXPECT_EQ(recorded(), 2u) << "rows: this node and the friend";
  EXPECT_EQ(core::group_member_records(*store, g, core::kGroupMembersKept).value().size(), 2u) << "nor as left";
}

// A newcomer is kept apart while nothing proves it, and counts within moments by whatever shows it
// a member: its proof of the key (in its first request), or the rows it wrote reaching this node in
// a page. Kept apart too long ago, its rows wait for the next lookup that finds it.
TEST_F(GroupMemberCountTest, ANewcomerKeptApartCountsFromItsProofOrItsRows) {
  ASSERT_TRUE(core::upsert_group_key(*store, g, std::string(64, 'a'), 1));
  struct Case {
    const char* road;
    std::function<bool(const p2p::PeerId&)> shows;
    std::uint64_t counted;
  };
  const auto row_after = [&](p2p::Duration wait) {
    return [&, wait](const p2p::PeerId& newcomer) {
      timers.advance(wait);
      wrote(newcomer, RowForm::Opened);
      return take_member_row(sources(cache_), g, newcomer, timers.now());
    };
  };
  const Case cases[] = {
      {"its proof of the key, which the program's book of proofs stores too",
       [&](const p2p::PeerId& newcomer) {
         proved(newcomer);
         return take_member_proof(sources(cache_), g, newcomer, timers.now());
       },
       1},
      {"its rows in a page a moment later", row_after(std::chrono::seconds(20)), 1},
      {"its rows in a page long after it showed itself", row_after(UnprovenSightings::kApart), 0},
      {"a row it could not open, sealed", [&](const p2p::PeerId& newcomer) {
         wrote(newcomer, RowForm::Sealed);
         return take_member_row(sources(cache_), g, newcomer, timers.now());
       }, 0},
  };
  std::uint64_t members = take(cache_, {}).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    const auto newcomer = p2p::PeerId::random();
    EXPECT_FALSE(take_subscribed_member(sources(cache_), g, newcomer, timers.now()));
    EXPECT_EQ(take(cache_, {newcomer}), members) << "kept apart";
    EXPECT_EQ(c.shows(newcomer), c.counted == 1);
    members += c.counted;
    if (c.counted) {
      EXPECT_EQ(cache_.fresh(g, timers.now()), members) << "at once, in the count shown";
    }
    EXPECT_EQ(take(cache_, {}), members);
  }
}

// A leave only seen here (its leaver's row untied: an own device passed it on) is kept apart from
// the counted members', in a share that made-up people fill. Fresh ids subscribing and each
// leaving, signed, never reach that share: they are nobody here, and a genuine one stays.
TEST_F(GroupMemberCountTest, FreshIdsLeavingPushOutNoGenuineSeenLeave) {
  ASSERT_TRUE(core::upsert_group_key(*store, g, std::string(64, 'a'), 1));
  const core::MemberRecord seen{friend_account.peer().to_base58(), unix_now - 60, 0, 0};
  ASSERT_TRUE(core::merge_group_member_records(*store, g, {seen}, unix_now));
  core::SignalMembers members(*store, g, {});
  const auto genuine = core::signed_member_leave(friend_account.key, g, unix_now - 10);
  ASSERT_EQ(core::leave_share(*store, genuine, members), core::LeaveShare::Seen);
  ASSERT_TRUE(core::keep_member_leaves(*store, std::span(&genuine, 1), unix_now, core::LeaveShare::Seen));
  MemberCountCache cache;
  for (std::int64_t n = 0; n <= core::kMemberLeavesKept; ++n) {
    const auto key = p2p::Keypair::generate_ed25519();
    const auto fresh = p2p::PeerId::from_public_key(key.public_key());
    (void)take_subscribed_member(sources(cache), g, fresh, timers.now());
    const auto leave = core::signed_member_leave(key, g, unix_now);
    core::SignalMembers now_members(*store, g, {});
    if (const auto share = core::leave_share(*store, leave, now_members)) {
      ASSERT_TRUE(core::keep_member_leaves(*store, std::span(&leave, 1), unix_now, *share));
    }
    (void)take_member_leave(sources(cache), g, fresh, timers.now());
  }
  EXPECT_EQ(core::list_member_leaves(*store, g).value(), std::vector{genuine});
}

}  // namespace
}  // namespace corvetail::app
