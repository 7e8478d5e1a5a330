// The creator's deletion of a group as a history page carries it, from a program that took it
// and purged the group since, to a member who was away: the record other nodes must read
// (protoc's bytes with openssl's signature, tests/data/group_deletion/), and which deletions the
// member takes: only its group's, signed by the creator its own record proves. A deletion a
// stranger or a member forges counts for nothing, whoever passes it on.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/history/page_people.hpp"
#include "core/messaging/member_leave.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/groups/proven_group.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;

p2p::Keypair keypair_of_seed_hex(const std::string& hex) {
  const auto bytes = *hex_decode(hex);
  std::array<std::uint8_t, 32> seed{};
  std::copy(bytes.begin(), bytes.end(), seed.begin());
  return p2p::Keypair::ed25519_from_bytes(seed);
}

TEST(GroupDeletionOnAPage, TheListIsTheOneProtocWritesAndItsDeletionTheOneOpensslSigned) {
  std::ifstream file(support::test_data_dir() + "/group_deletion/vectors.json");
  ASSERT_TRUE(file) << "tests/data/group_deletion/vectors.json is missing";
  for (const auto& v : nlohmann::json::parse(file)["group_deletions"]) {
    SCOPED_TRACE(v["name"].get<std::string>());
    const auto creator = keypair_of_seed_hex(v["seed"].get<std::string>());
    const auto creator_id = p2p::PeerId::from_public_key(creator.public_key());
    const Group group = testing::proven_group(v["name"].get<std::string>(), creator_id.to_bytes(),
                                              v["created_at_ns"].get<std::int64_t>());
    ASSERT_EQ(group.id, v["group_id"]) << "the id made from the name, the creator and the instant";
    DeleteGroupSignal deletion{group.id, {}, v["time"].get<std::int64_t>(), {}};
    sign_delete_group(deletion, creator);
    EXPECT_EQ(delete_group_signing_text(deletion, creator_id.to_base58()), v["signing_text"]);
    EXPECT_EQ(hex_encode(encode_delete_group_signal(deletion)), v["deletion"]) << "Ed25519 signs alike everywhere";

    const PagePeople people{
        {}, 0, {}, {*hex_decode(v["leave"].get<std::string>())}, *hex_decode(v["deletion"].get<std::string>())};
    EXPECT_EQ(hex_encode(encode_page_people(people)), v["people"]);
    EXPECT_EQ(decode_page_people(*hex_decode(v["people"].get<std::string>())).value(), people);

    corvetail::testing::TempFolder folder;
    auto store = open_store(folder.path() / "db").value();
    ASSERT_TRUE(upsert_group(*store, group));
    EXPECT_EQ(take_page_group_deletion(*store, group.id, *hex_decode(v["people"].get<std::string>()), {}), deletion);

    // The same list with the origin of the id beside, as an asker that proves the key reads it;
    // the member who joined by a link holds the group with no creator, and checks the deletion by
    // that origin alone.
    const Bytes with_origin = *hex_decode(v["people_with_origin"].get<std::string>());
    PagePeople told = people;
    told.origin = GroupOrigin{group.name_at_creation, *hex_decode(v["creator_peer_id"].get<std::string>()),
                              group.created_at_ns};
    EXPECT_EQ(told.origin->creator_peer_id, creator_id.to_bytes());
    EXPECT_EQ(hex_encode(encode_page_people(told)), v["people_with_origin"]);
    EXPECT_EQ(decode_page_people(with_origin).value(), told);
    Group by_link = group;
    by_link.creator_peer_id.clear();
    by_link.created_at_ns = 0;
    by_link.name_at_creation.clear();
    ASSERT_TRUE(upsert_group(*store, by_link));
    EXPECT_FALSE(take_page_group_deletion(*store, group.id, *hex_decode(v["people"].get<std::string>()), {}))
        << "without the origin it proves no creator";
    EXPECT_TRUE(take_page_origin(*store, group.id, with_origin, {}));
    EXPECT_EQ(take_page_group_deletion(*store, group.id, with_origin, {}), deletion);
  }
  PagePeople outsized;
  outsized.deletion = Bytes(kGroupDeletionBytes + 1, 0);
  EXPECT_TRUE(decode_page_people(encode_page_people(outsized)).value().deletion.empty())
      << "nobody's deletion is that long";
  for (const auto& [creator, name] : {std::pair{Bytes(kPagePersonIdCap + 1, 1), std::string("Cuatro")},
                                      std::pair{Bytes(38, 1), std::string(kPageOriginNameCap + 1, 'n')}}) {
    outsized.origin = GroupOrigin{name, creator, 1};
    EXPECT_FALSE(decode_page_people(encode_page_people(outsized)).value().origin) << "no group's origin is that long";
  }
}

// The member who was away holds Cuatro, whose id proves Ana its creator, and Otro, another group
// of hers; Beto and Carla are members. Whoever passes a page on, only Ana's own deletion of the
// very group asked deletes it there.
class TakingAPagesDeletion : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store().set_own_peer_id(own_id);
    ASSERT_TRUE(upsert_group(store(), cuatro));
    ASSERT_TRUE(upsert_group(store(), otro));
    Group unproven = cuatro;  // made before groups carried their instant: its id proves nobody
    unproven.id = "viejo";
    unproven.created_at_ns = 0;
    ASSERT_TRUE(upsert_group(store(), unproven));
    Group own = unproven;  // this account's own group of before, named so in its own store
    own.id = "propio";
    own.creator_peer_id = own_id;
    ASSERT_TRUE(upsert_group(store(), own));
    DirectChatRow chat;
    chat.chat_id = "chat-1";
    chat.peer = testing::peer_id_of(beto);
    ASSERT_TRUE(insert_direct_chat(store(), chat));
  }
  DeleteGroupSignal signed_by(const p2p::Keypair& signer, const std::string& group_id) const {
    DeleteGroupSignal deletion{group_id, {}, 1'767'229'200, {}};
    sign_delete_group(deletion, signer);
    return deletion;
  }
  static Bytes page_with(const DeleteGroupSignal& deletion) {
    PagePeople people;
    people.deletion = encode_delete_group_signal(deletion);
    return encode_page_people(people);
  }

  p2p::Keypair ana = testing::keypair_from_seed(1);
  p2p::Keypair beto = testing::keypair_from_seed(2);
  p2p::Keypair own_key = testing::keypair_from_seed(3);
  Bytes own_id = testing::peer_id_of(own_key);
  Group cuatro = testing::proven_group("Cuatro", testing::peer_id_of(ana));
  Group otro = testing::proven_group("Otro", testing::peer_id_of(ana), testing::kMadeAt + 1);
};

TEST_F(TakingAPagesDeletion, OnlyTheProvenCreatorsDeletionOfTheGroupAskedCounts) {
  const auto ana_id = testing::peer_id_of(ana);
  auto in_her_name = signed_by(beto, cuatro.id);  // Beto's signature under Ana's name
  in_her_name.creator_peer_id = ana_id;
  auto relabelled = signed_by(ana, otro.id);  // her deletion of Otro, its id changed to Cuatro's
  relabelled.group_id = cuatro.id;
  auto her_leave = signed_member_leave(ana, cuatro.id, 1'767'229'200);  // the same record form
  struct Case {
    const char* name;
    std::string asked;
    Bytes list;
    bool taken;
  };
  const Case cases[] = {
      {"Ana's deletion of Cuatro", cuatro.id, page_with(signed_by(ana, cuatro.id)), true},
      {"this account's own deletion, on another of its devices", "propio", page_with(signed_by(own_key, "propio")),
       true},
      {"Beto's signature in Ana's name", cuatro.id, page_with(in_her_name), false},
      {"Beto, a member, deleting in his own name", cuatro.id, page_with(signed_by(beto, cuatro.id)), false},
      {"Ana's leave passed off as her deletion", cuatro.id, page_with(her_leave), false},
      {"Ana's deletion of Otro, played on a page of Cuatro", cuatro.id, page_with(signed_by(ana, otro.id)), false},
      {"Ana's deletion of Otro, relabelled Cuatro", cuatro.id, page_with(relabelled), false},
      {"the named creator of a group whose id proves nobody", "viejo", page_with(signed_by(ana, "viejo")), false},
      {"a group this node does not hold", "ajeno", page_with(signed_by(ana, "ajeno")), false},
      {"a private chat", "chat-1", page_with(signed_by(beto, "chat-1")), false},
      {"a list with no deletion", cuatro.id, encode_page_people(PagePeople{{}, 3, {}, {}}), false},
      {"a damaged list", cuatro.id, Bytes{0x2a, 0x05, 0x01}, false},
  };
  for (const Case& c : cases) {
    const auto taken = take_page_group_deletion(store(), c.asked, c.list, own_id);
    EXPECT_EQ(taken.has_value(), c.taken) << c.name;
  }
  EXPECT_TRUE(get_group(store(), cuatro.id).value()) << "taking one only reports it: the caller deletes the group";
}

// The member who was away joined Cuatro by a link, which carries nothing of its creator: its row
// names none. Whoever passes the page on, the origin of Cuatro's id proves Ana, and then her own
// deletion of Cuatro, and nothing else, deletes it there; no origin a member or a stranger can
// make proves anyone else.
class APagesOriginForALinkJoiner : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store().set_own_peer_id(testing::peer_id_of(dani));
  }
  // Cuatro as a link's join leaves it: its id and name, no creator.
  void joined_by_link() {
    Group row;
    row.id = cuatro.id;
    row.name = cuatro.name;
    row.topic_ids = cuatro.topic_ids;
    ASSERT_TRUE(upsert_group(store(), row));
  }
  static GroupOrigin origin_of(const Group& group) {
    return GroupOrigin{group.name_at_creation, group.creator_peer_id, group.created_at_ns};
  }
  static DeleteGroupSignal signed_by(const p2p::Keypair& signer, const std::string& group_id) {
    DeleteGroupSignal deletion{group_id, {}, 1'767'229'200, {}};
    sign_delete_group(deletion, signer);
    return deletion;
  }

  p2p::Keypair ana = testing::keypair_from_seed(1);
  p2p::Keypair beto = testing::keypair_from_seed(2);
  p2p::Keypair dani = testing::keypair_from_seed(3);
  Group cuatro = testing::proven_group("Cuatro", testing::peer_id_of(ana));
  Group earlier = testing::proven_group("Cuatro", testing::peer_id_of(ana), testing::kMadeAt - 86'400'000'000'000);
};

TEST_F(APagesOriginForALinkJoiner, OnlyTheOriginOfTheIdNamesTheCreatorAndOnlyHerDeletionCounts) {
  const auto ana_id = testing::peer_id_of(ana);
  const auto beto_id = testing::peer_id_of(beto);
  auto in_her_name = signed_by(beto, cuatro.id);
  in_her_name.creator_peer_id = ana_id;
  GroupOrigin naming_beto = origin_of(cuatro);  // Ana's name and instant under Beto's id
  naming_beto.creator_peer_id = beto_id;
  GroupOrigin later = origin_of(cuatro);
  ++later.created_at_ns;
  struct Case {
    const char* name;
    std::optional<GroupOrigin> origin;
    DeleteGroupSignal deletion;
    bool creator_taken;
    bool deleted;
  };
  const Case cases[] = {
      {"Ana's deletion with the origin of Cuatro's id", origin_of(cuatro), signed_by(ana, cuatro.id), true, true},
      {"Ana's deletion alone", std::nullopt, signed_by(ana, cuatro.id), false, false},
      {"Beto, a member, deleting in his own name beside the true origin", origin_of(cuatro),
       signed_by(beto, cuatro.id), true, false},
      {"Beto's signature in Ana's name beside the true origin", origin_of(cuatro), in_her_name, true, false},
      {"Beto's deletion beside an origin naming him", naming_beto, signed_by(beto, cuatro.id), false, false},
      {"an origin whose creator's id was cut, its bytes moved into the name",
       origin_of(testing::tail_forgery(cuatro)), signed_by(ana, cuatro.id), false, false},
      {"an origin one nanosecond later", later, signed_by(ana, cuatro.id), false, false},
      {"Ana's deletion of her earlier Cuatro, with its origin", origin_of(earlier), signed_by(ana, earlier.id), false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    joined_by_link();
    PagePeople people;
    people.deletion = encode_delete_group_signal(c.deletion);
    people.origin = c.origin;
    const Bytes list = encode_page_people(people);
    EXPECT_EQ(take_page_origin(store(), cuatro.id, list, testing::peer_id_of(dani)), c.creator_taken);
    const auto row = get_group(store(), cuatro.id).value().value();
    EXPECT_EQ(row.creator_peer_id, c.creator_taken ? ana_id : Bytes{});
    EXPECT_EQ(row.creator_name, "") << "whoever passes the origin on names nobody";
    EXPECT_EQ(row.name, "Cuatro");
    EXPECT_EQ(take_page_group_deletion(store(), cuatro.id, list, testing::peer_id_of(dani)).has_value(), c.deleted);
  }
  PagePeople told;
  told.origin = origin_of(cuatro);
  const Bytes dani_id = testing::peer_id_of(dani);
  EXPECT_FALSE(take_page_origin(store(), "ajeno", encode_page_people(told), dani_id))
      << "a group this node does not hold";
  EXPECT_FALSE(take_page_origin(store(), cuatro.id, Bytes{0x32, 0x05, 0x01}, dani_id)) << "a damaged list";
  joined_by_link();
  auto own_word = get_group(store(), cuatro.id).value().value();
  own_word.creator_peer_id = dani_id;  // this account's own store naming it, as only it may
  ASSERT_TRUE(upsert_group(store(), own_word));
  EXPECT_FALSE(take_page_origin(store(), cuatro.id, encode_page_people(told), dani_id))
      << "a page never overrides the account's own word";
  EXPECT_EQ(get_group(store(), cuatro.id).value().value().creator_peer_id, dani_id);
}

}  // namespace
}  // namespace corvetail::core
