// What a group-card lookup answers for each record the distributed hash table may return.
#include "app/swarm_task/discovery/kad_record_lookups.hpp"

#include <gtest/gtest.h>

#include "core/node/kad_records.hpp"
#include "core/node/sealed_group_card.hpp"
#include "core/store/group_keys.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

TEST(KadRecordLookups, ACardOpensOnlyUnderItsOwnKeyWithTheKeyThisNodeHolds) {
  corvetail::testing::TempFolder folder;
  auto store = core::open_store(folder.path() / "db").value();
  ASSERT_TRUE(core::upsert_group_key(*store, "g1", std::string(64, 'b'), 1));
  const auto keypair = p2p::Keypair::generate_ed25519();
  const auto publisher = p2p::PeerId::from_public_key(keypair.public_key());
  core::Group group;
  group.id = "g1";
  group.name = "Vecinos";
  core::GroupKeyBytes key;
  key.fill(0xbb);
  const Bytes card = core::encode_sealed_group_card(*core::make_sealed_group_card(group, key, 1, publisher, keypair));
  core::Group stranger = group;
  stranger.id = "g2";
  const Bytes keyless_card =
      core::encode_sealed_group_card(*core::make_sealed_group_card(stranger, key, 1, publisher, keypair));

  struct Case {
    const char* what;
    Bytes key;
    Bytes value;
    core::SqliteStore* store;
    bool opens;
  };
  const Case cases[] = {
      {"the card of a group whose key is held", core::group_record_key("g1"), card, store.get(), true},
      {"no store to take the key from", core::group_record_key("g1"), card, nullptr, false},
      {"a card of a group whose key is not held", core::group_record_key("g2"), keyless_card, store.get(), false},
      {"a card filed under another group", core::group_record_key("g2"), card, store.get(), false},
      {"a card under a key that names no group", to_bytes("media:g1"), card, store.get(), false},
      {"a value that is no card", core::group_record_key("g1"), to_bytes("hola"), store.get(), false},
  };
  for (const auto& c : cases) {
    const auto opened = group_of_record({c.key, c.value, std::nullopt, std::nullopt}, c.store);
    EXPECT_EQ(opened.has_value(), c.opens) << c.what;
    if (opened) {
      EXPECT_EQ(opened->name, "Vecinos") << c.what;
    }
  }
}

}  // namespace
}  // namespace corvetail::app::swarm_task
