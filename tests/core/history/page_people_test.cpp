// The people of a group that a history page carries to an own device: the record other nodes
// must read (checked against protoc's bytes, tests/data/page_people/ and, with a signed leave,
// tests/data/member_leave/) with its bounds, and what a device that takes one in counts
// afterwards: the members its sibling recorded, those who left as left, and the readers who
// proved the key to it, when it holds that key. And the signed leaves a page passes on to any
// member: which the receiver takes, whoever answered, by what it holds itself of each leaver.
#include "core/history/page_people.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/messaging/member_leave.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/core/messaging/member_leave_print.hpp"

namespace corvetail::core {
namespace {

constexpr std::int64_t kListedAt = 1'700'000'200;

TEST(PagePeopleRecord, TheListIsTheOneProtocWritesAndItsBoundsHold) {
  std::ifstream file(support::test_data_dir() + "/page_people/people.hex");
  std::string hex;
  ASSERT_TRUE(file >> hex) << "tests/data/page_people/people.hex";
  const PagePeople people{{{"12D3KooWBeto", 1'700'000'000, 1'699'999'000, 0}, {"12D3KooWAna", 1'699'990'000, 0, 1'700'000'100}},
                          3,
                          {{"12D3KooWBetoMovil", 1'700'000'050}}};
  EXPECT_EQ(hex_encode(encode_page_people(people)), hex);
  EXPECT_EQ(decode_page_people(*hex_decode(hex)).value(), people);

  PagePeople crowd;
  crowd.members.push_back({std::string(kPagePersonIdCap + 1, 'x'), 1});
  crowd.members.push_back({"", 1});
  for (std::size_t n = 0; n < kPagePeopleMembers + 5; ++n) crowd.members.push_back({"m" + std::to_string(n), 1});
  for (std::int64_t n = 0; n < kGroupKeyProofsKept + 5; ++n) crowd.provers.push_back({"p" + std::to_string(n), 1});
  const auto read = decode_page_people(encode_page_people(crowd)).value();
  ASSERT_EQ(read.members.size(), kPagePeopleMembers);
  EXPECT_EQ(read.members.front().account, "m0") << "ids nobody has are dropped first";
  EXPECT_EQ(read.provers.size(), static_cast<std::size_t>(kGroupKeyProofsKept));
  EXPECT_FALSE(decode_page_people(Bytes{0x0a, 0x05, 0x01}));
}

TEST(PagePeopleRecord, TheListWithASignedLeaveIsTheOneProtocWrites) {
  std::ifstream file(support::test_data_dir() + "/member_leave/signed_vectors.json");
  ASSERT_TRUE(file) << "tests/data/member_leave/signed_vectors.json is missing";
  for (const auto& v : nlohmann::json::parse(file)["signed_leaves"]) {
    const PagePeople people{{{"12D3KooWBeto", 1'700'000'000, 1'699'999'000, 0}, {"12D3KooWAna", 1'699'990'000, 0, 1'700'000'100}},
                            3,
                            {{"12D3KooWBetoMovil", 1'700'000'050}},
                            {*hex_decode(v["leave"].get<std::string>())}};
    EXPECT_EQ(hex_encode(encode_page_people(people)), v["people"]);
    EXPECT_EQ(decode_page_people(*hex_decode(v["people"].get<std::string>())).value(), people);
  }
  PagePeople crowd;
  for (std::size_t n = 0; n < kPageLeaves + 2; ++n) crowd.leaves.push_back(Bytes{static_cast<std::uint8_t>(n)});
  const auto read = decode_page_people(encode_page_people(crowd)).value();
  ASSERT_EQ(read.leaves.size(), kPageLeaves);
  EXPECT_EQ(read.leaves.front(), Bytes{0});
}

class PagePeopleBetweenDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    first = open_store(first_folder.path() / "db").value();
    restored = open_store(restored_folder.path() / "db").value();
    for (auto* store : {&*first, &*restored}) ASSERT_TRUE(upsert_group_key(*store, "g", std::string(64, 'a'), 3));
    // The first device met Beto and Carla, heard Ana leave, and Beto's phone proved the key.
    ASSERT_TRUE(record_group_members(*first, "g", {{"beto", false}, {"ana", true}, {"carla", false}}, kListedAt - 100));
    ASSERT_TRUE(record_group_members_left(*first, "g", {"ana"}, kListedAt - 50));
    const KeyProof phone[] = {{"beto-movil", kListedAt - 10}};
    ASSERT_TRUE(record_group_key_proofs(*first, "g", phone, 3));
  }

  corvetail::testing::TempFolder first_folder, restored_folder;
  SqliteStorePtr first, restored;
};

TEST_F(PagePeopleBetweenDevices, ARestoredDeviceCountsWhomItsSiblingKnows) {
  const Bytes list = pack_page_people(*first, "g");
  ASSERT_FALSE(list.empty());
  EXPECT_TRUE(import_page_people(*restored, "g", list, kListedAt).value());
  EXPECT_EQ(group_members(*restored, "g").value(), (std::vector<std::string>{"beto", "carla"}));
  EXPECT_EQ(held_group_key_proofs(*restored, "g").value().proofs, (std::vector<KeyProof>{{"beto-movil", kListedAt - 10}}));
  EXPECT_FALSE(import_page_people(*restored, "g", list, kListedAt).value()) << "the same list again brings nobody new";

  // A sign of Ana's own counts her again on the restored device; the sibling's older word that she
  // left holds no more.
  ASSERT_TRUE(record_group_member_back(*restored, "g", "ana", kListedAt + 10));
  EXPECT_FALSE(import_page_people(*restored, "g", list, kListedAt + 10).value());
  EXPECT_EQ(group_members(*restored, "g").value(), (std::vector<std::string>{"ana", "beto", "carla"}));
}

TEST_F(PagePeopleBetweenDevices, ProofsOfAnotherKeyDoNotComeIn) {
  ASSERT_TRUE(upsert_group_key(*restored, "g", std::string(64, 'b'), 4));
  const KeyProof own[] = {{"dario", kListedAt}};
  ASSERT_TRUE(record_group_key_proofs(*restored, "g", own, 4));
  EXPECT_TRUE(import_page_people(*restored, "g", pack_page_people(*first, "g"), kListedAt).value()) << "the members do";
  EXPECT_EQ(held_group_key_proofs(*restored, "g").value().proofs, (std::vector<KeyProof>{{"dario", kListedAt}}));
  EXPECT_FALSE(import_page_people(*restored, "g", Bytes{0xff, 0xff}, kListedAt).value()) << "a damaged list";
}

// Ana left "g" while the away member's program was stopped; the one who heard her, Beto, keeps
// her signed leave, and so does Ana's own node once it no longer holds the group. The away member,
// Dani, counts Ana: his book holds her as a member of "g".
class PageLeaves : public ::testing::Test {
 protected:
  void SetUp() override {
    holder = open_store(holder_folder.path() / "db").value();
    away = open_store(away_folder.path() / "db").value();
    away->set_own_peer_id(p2p::PeerId::from_public_key(dani.public_key()).to_bytes());
    Group group;
    group.id = "g";
    for (auto* store : {&*holder, &*away}) ASSERT_TRUE(upsert_group(*store, group));
    const auto leave = signed_member_leave(ana, "g", kListedAt - 100);
    ASSERT_TRUE(keep_member_leaves(*holder, std::span(&leave, 1), kListedAt));
    counted.insert(account(ana));
  }
  Bytes list_with(std::vector<DeleteGroupSignal> leaves) {
    PagePeople people;
    for (const auto& leave : leaves) people.leaves.push_back(encode_delete_group_signal(leave));
    return encode_page_people(people);
  }
  std::vector<DeleteGroupSignal> take(ByteView list, std::int64_t now = kListedAt) {
    SignalMembers members(*away, "g", [this](std::string_view, ByteView person) {
      return counted.contains(Bytes(person.begin(), person.end()));
    });
    return take_page_leaves(*away, "g", list, dani_account(), members, now, ties).value();
  }
  /// The leaves a page of `store` passes on to a member.
  static std::vector<DeleteGroupSignal> passed_on(SqliteStore& store) {
    const auto page = decode_page_people(pack_page_leaves(store, "g")).value();
    std::vector<DeleteGroupSignal> leaves;
    for (const auto& leave : page.leaves) leaves.push_back(decode_delete_group_signal(leave).value());
    return leaves;
  }
  static Bytes account(const p2p::Keypair& key) { return p2p::PeerId::from_public_key(key.public_key()).to_bytes(); }
  Bytes dani_account() const { return account(dani); }
  std::int64_t scalar(SqliteStore& store, const std::string& sql) {
    auto reader = store.acquire_read_connection();
    auto statement = reader->prepare(sql);
    EXPECT_TRUE(statement && statement->step().value_or(false)) << sql;
    return statement ? statement->column_int(0).value_or(-1) : -1;
  }
  /// A row of "g" (a group without a key, whose rows travel in the clear) that `writer` signed.
  void wrote(SqliteStore& store, const p2p::Keypair& writer, std::int64_t at) {
    ChatMessage row;
    row.group_id = "g";
    row.id = "m-" + std::to_string(at) + hex_encode(account(writer));
    row.sender_peer_id = account(writer);
    row.timestamp = at;
    row.seal = Bytes(103, 1);
    row.text = "hola";
    ASSERT_TRUE(insert_message(store, row));
  }

  const p2p::Keypair ana = p2p::Keypair::generate_ed25519();
  const p2p::Keypair dani = p2p::Keypair::generate_ed25519();
  corvetail::testing::TempFolder holder_folder, away_folder;
  SqliteStorePtr holder, away;
  /// Whom Dani's book counts in "g".
  std::set<Bytes> counted;
  /// The devices Dani's registry ties to each account.
  PeerTies ties;
};

TEST_F(PageLeaves, AMemberWhoWasAwayTakesTheLeaveFromWhoeverHeardIt) {
  const Bytes list = pack_page_leaves(*holder, "g");
  ASSERT_FALSE(list.empty());
  const auto taken = take(list);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].creator_peer_id, p2p::PeerId::from_public_key(ana.public_key()).to_bytes());
  EXPECT_EQ(taken[0].timestamp, kListedAt - 100);
  EXPECT_TRUE(take(list).empty()) << "held already: neither checked nor counted again";
  EXPECT_EQ(pack_page_leaves(*away, "g"), list) << "it passes the leave on in turn";
}

TEST_F(PageLeaves, OnlyALeaveItsLeaverSignedForThisGroupLatelyIsTaken) {
  auto moved = signed_member_leave(ana, "g", kListedAt - 100);
  ++moved.timestamp;
  struct Case {
    const char* what;
    Bytes list;
  };
  const Case cases[] = {
      {"its time moved after signing", list_with({moved})},
      {"of another group", list_with({signed_member_leave(ana, "h", kListedAt - 100)})},
      {"this node's own account's", list_with({signed_member_leave(dani, "g", kListedAt - 100)})},
      {"said before it is passed on", list_with({signed_member_leave(ana, "g", kListedAt - kLeavePassedOnSeconds - 1)})},
      {"said ahead of the clock", list_with({signed_member_leave(ana, "g", kListedAt + kLeaveClockSkew + 1)})},
      {"a damaged list", Bytes{0xff, 0xff}},
  };
  for (const auto& c : cases) EXPECT_TRUE(take(c.list).empty()) << c.what;
  EXPECT_TRUE(list_member_leaves(*away, "g").value().empty());
}

// Ana's own node keeps her leave once the group's row is gone, to tell a member who was away; back
// in the group, it is a member again, and her old leave goes out no more.
TEST_F(PageLeaves, ANodeBackInTheGroupPassesOnItsOwnLeaveNoMore) {
  const Bytes account = p2p::PeerId::from_public_key(ana.public_key()).to_bytes();
  holder->set_own_peer_id(account);
  ASSERT_TRUE(delete_group_row(*holder, "g"));
  EXPECT_FALSE(pack_page_leaves(*holder, "g").empty()) << "the group left";
  Group group;
  group.id = "g";
  ASSERT_TRUE(upsert_group(*holder, group));
  EXPECT_TRUE(pack_page_leaves(*holder, "g").empty()) << "the group joined again";
}

// A stranger who knows the group's id, and no key, publishes leaves signed by keys of its own,
// dated now, as many as a page carries: nobody here counts those people, so none is kept, none
// is passed on, and Ana's leave of an hour ago stays.
TEST_F(PageLeaves, LeavesOfPeopleNobodyCountsHereAreRefusedAndPushOutNoCountedOne) {
  const auto hers = signed_member_leave(ana, "g", kListedAt - 3600);
  ASSERT_EQ(take(list_with({hers})).size(), 1u);
  std::vector<DeleteGroupSignal> made_up;
  for (std::size_t n = 0; n < kPageLeaves; ++n) {
    made_up.push_back(signed_member_leave(p2p::Keypair::generate_ed25519(), "g", kListedAt));
  }
  EXPECT_TRUE(take(list_with(made_up)).empty());
  EXPECT_EQ(list_member_leaves(*away, "g").value(), std::vector{hers});
  EXPECT_EQ(passed_on(*away), std::vector{hers}) << "what it passes on";
}

// Each of these is a member the away node holds, and its leave is kept: a writer its book counts,
// a reader who only proved the key to it, and someone it only saw on the topic. The first two are
// counted members; the seen one's leave is kept apart, in a share of its own that made-up people
// can fill, and never pushes out a counted member's (see the next test).
TEST_F(PageLeaves, AMemberWhoWasAwayTakesTheLeavesOfEveryoneItHoldsThere) {
  const auto reader = p2p::Keypair::generate_ed25519(), seen = p2p::Keypair::generate_ed25519();
  ASSERT_TRUE(upsert_group_key(*away, "g", std::string(64, 'a'), 1));
  const KeyProof proof[] = {{p2p::PeerId::from_bytes(account(reader))->to_base58(), kListedAt - 900}};
  ASSERT_TRUE(record_group_key_proofs(*away, "g", proof, 1));
  ASSERT_TRUE(record_group_members(*away, "g", {{p2p::PeerId::from_bytes(account(seen))->to_base58(), false}},
                                   kListedAt - 900));
  struct Case {
    const char* who;
    const p2p::Keypair& leaver;
    std::int64_t counted;
  };
  for (const auto& c : {Case{"a writer the book counts", ana, 1}, Case{"a reader who proved the key", reader, 1},
                        Case{"someone only seen on the topic", seen, 0}}) {
    const auto leave = signed_member_leave(c.leaver, "g", kListedAt - 100);
    EXPECT_EQ(take(list_with({leave})), std::vector{leave}) << c.who;
    EXPECT_EQ(scalar(*away, "SELECT counted FROM member_leaves WHERE account = '" +
                                p2p::PeerId::from_bytes(account(c.leaver))->to_base58() + "'"),
              c.counted)
        << c.who;
  }
}

// People only seen are as easy to make up as subscriptions: their leaves fill a share of their
// own, which keeps its latest, while a counted member's leave, said before all of them, stays and
// goes first on a page.
TEST_F(PageLeaves, LeavesOfPeopleOnlySeenArePassedOnButNeverPushOutACountedOne) {
  const auto hers = signed_member_leave(ana, "g", kListedAt - 3600);
  ASSERT_EQ(take(list_with({hers})).size(), 1u);
  std::vector<DeleteGroupSignal> seen;
  for (std::int64_t n = 0; n <= kMemberLeavesKept; ++n) {
    const auto person = p2p::Keypair::generate_ed25519();
    ASSERT_TRUE(record_group_members(*away, "g", {{p2p::PeerId::from_bytes(account(person))->to_base58(), false}},
                                     kListedAt - 7200));
    seen.push_back(signed_member_leave(person, "g", kListedAt - 1000 + n));
    if (seen.size() == kPageLeaves / 2 || n == kMemberLeavesKept) {
      EXPECT_EQ(take(list_with(seen)).size(), seen.size());
      seen.clear();
    }
  }
  const auto kept = list_member_leaves(*away, "g").value();
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(kMemberLeavesKept + 1));
  EXPECT_EQ(kept.front(), hers) << "the counted member's, first";
  const auto page = passed_on(*away);
  ASSERT_EQ(page.size(), kPageLeaves);
  EXPECT_EQ(page.front(), hers);
}

// Beto left at `kLeftAt` and came back: a leave is his word only until he shows himself again.
// Whoever plays it again after that, the away member neither keeps nor counts it, and a member that
// kept it before he came back passes it on no more. A sign before the leave, or a proof of the
// key or a join seen within the clock skew a live leave is allowed (a reader proves it with each
// request, up to the moment it leaves, and both are timed by clocks other than his), leaves it
// standing.
TEST_F(PageLeaves, ALeaveOlderThanItsLeaversLaterSignIsNotKept) {
  constexpr std::int64_t kLeftAt = kListedAt - 600;
  struct Case {
    const char* sign;
    std::function<void(SqliteStore&, const p2p::Keypair&)> make;
    bool stands;
  };
  // A join another device of the account saw, which it passes on (its own clock, not his).
  const auto joined = [](std::int64_t at) {
    return [at](SqliteStore& store, const p2p::Keypair& beto) {
      const MemberRecord seen{p2p::PeerId::from_bytes(account(beto))->to_base58(), at, at, 0};
      ASSERT_TRUE(merge_group_member_records(store, "g", {seen}, at));
    };
  };
  const auto proved = [](std::int64_t at) {
    return [at](SqliteStore& store, const p2p::Keypair& beto) {
      const KeyProof proof[] = {{p2p::PeerId::from_bytes(account(beto))->to_base58(), at}};
      ASSERT_TRUE(record_group_key_proofs(store, "g", proof, 1));
    };
  };
  const auto writes = [this](std::int64_t at) {
    return [this, at](SqliteStore& store, const p2p::Keypair& beto) { wrote(store, beto, at); };
  };
  const Case cases[] = {
      {"a row he wrote after it", writes(kLeftAt + 20), false},
      {"his join seen well after it", joined(kLeftAt + kLeaveClockSkew + 1), false},
      {"his join seen within the clock skew, his clock two minutes slow", joined(kLeftAt + 120), true},
      {"his proof of the key well after it", proved(kLeftAt + kLeaveClockSkew + 1), false},
      {"his proof of the key within the clock skew", proved(kLeftAt + 30), true},
      {"a row he wrote before it", writes(kLeftAt - 5), true},
      {"his join seen before it", joined(kLeftAt - 5), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sign);
    const auto beto = p2p::Keypair::generate_ed25519();
    counted.insert(account(beto));
    const auto leave = signed_member_leave(beto, "g", kLeftAt);
    ASSERT_EQ(keep_member_leaves(*holder, std::span(&leave, 1), kListedAt).value(), std::vector{leave});
    for (auto* store : {&*holder, &*away}) c.make(*store, beto);
    EXPECT_EQ(take(list_with({leave})).size(), c.stands ? 1u : 0u) << "the away member";
    EXPECT_EQ(std::ranges::count(passed_on(*holder), leave), c.stands ? 1 : 0) << "the holder";
  }
}

// Beto's phone proved the key to the away member after Beto's leave, and the phone's certificate
// ties it to him there. The leave, passed on afterwards, is a word he took back: it is neither
// kept nor counted when the proof came well after it, and stands when the proof came within the
// skew a live leave is allowed, or when nothing ties the prover to him.
TEST_F(PageLeaves, ALeaveOlderThanAProofOfOneOfItsLeaversDevicesIsNotKept) {
  constexpr std::int64_t kLeftAt = kListedAt - 900;
  ASSERT_TRUE(upsert_group_key(*away, "g", std::string(64, 'a'), 1));
  struct Case {
    const char* proof;
    std::int64_t at;
    bool tied;
    bool stands;
  };
  const Case cases[] = {
      {"his phone's, well after it", kLeftAt + kLeaveClockSkew + 1, true, false},
      {"his phone's, within the skew", kLeftAt + 30, true, true},
      {"a peer's nobody ties to him, well after it", kLeftAt + kLeaveClockSkew + 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proof);
    const auto beto = p2p::Keypair::generate_ed25519();
    const auto phone = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()).to_base58();
    const auto betos = p2p::PeerId::from_bytes(account(beto))->to_base58();
    counted.insert(account(beto));
    ties.devices_of = [&](const std::string& person) {
      return c.tied && person == betos ? std::vector{phone} : std::vector<std::string>{};
    };
    const KeyProof proof[] = {{phone, c.at}};
    ASSERT_TRUE(record_group_key_proofs(*away, "g", proof, 1));
    const auto leave = signed_member_leave(beto, "g", kLeftAt);
    EXPECT_EQ(take(list_with({leave})).size(), c.stands ? 1u : 0u);
  }
}

}  // namespace
}  // namespace corvetail::core
