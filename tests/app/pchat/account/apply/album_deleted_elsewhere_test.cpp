// An album deleted on device A: once B has merged and applied A's records, B's own cards of that
// album are gone from its conversations, deleted as the user's own deletion does, and nothing
// else is.
#include <gtest/gtest.h>

#include "app/group_tasks/deleted_album_cards.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/store/albums.hpp"
#include "tests/app/group_tasks/card_deletion_node.hpp"
#include "tests/app/pchat/account/two_devices_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat::testing {
namespace {

// Runs device B's sync and a node's conversations over one store, so what B applies from A shows
// as messages kept or deleted there. The setup carries the album from A to B, then gives B five
// messages. Each test deletes the album on A, lets B receive, and checks the album, the messages,
// the announcements and the log. A change on A is followed by `a.project()` before B receives.
const std::string kAlbum = "viaje-a-lugo";

class AlbumDeletedElsewhereTest : public TwoDevicesTest {
 protected:
  void SetUp() override {
    node.state.pchat_service = b.service;
    // The card list B hands over goes to the real removal, run on the node's state and events, so
    // the tests can read its effects from `node`.
    b.env->remove_album_cards = [this](std::vector<AlbumCardRef> cards) {
      remove_deleted_album_cards(node.state, node.events, cards);
    };
    ASSERT_TRUE(core::upsert_album_with_parent(*a.store, kAlbum, "Viaje a Lugo", ""));
    a.project();
    ASSERT_EQ(b.receive_from(a).not_applied, 0u);
    // Without this check, a later "album is gone" could pass for an album that never reached B.
    ASSERT_TRUE(core::get_album(*b.store, kAlbum).value());
    node.store_own_message("g1", "card-uno", kAlbum);
    node.store_own_message("g2", "card-dos", kAlbum);
    node.store_own_message("g1", "card-otro", "playa");
    // The sender is a random peer; only that sets this card apart from "card-uno", which has the
    // same group and album.
    node.store_message("g1", "card-ajena", p2p::PeerId::random().to_bytes(), kAlbum);
    node.store_own_message("g1", "foto");
  }

  void delete_on_a() {
    ASSERT_TRUE(core::delete_album(*a.store, kAlbum));
    a.project();
  }

  app::testing::CardDeletionNode node{b.store, identity, b.folder.path()};
  p2p::testing::LogCapture log;
};

TEST_F(AlbumDeletedElsewhereTest, TheOwnCardsOfThatAlbumGoAndNothingElse) {
  delete_on_a();
  EXPECT_EQ(b.receive_from(a).not_applied, 0u);

  EXPECT_FALSE(core::get_album(*b.store, kAlbum).value());
  EXPECT_EQ(node.announced_deletions(), (std::vector<std::string>{"g1/card-uno", "g2/card-dos"}))
      << "oldest first, each announced to its group";
  EXPECT_FALSE(node.holds("g1", "card-uno"));
  EXPECT_FALSE(node.holds("g2", "card-dos"));
  EXPECT_TRUE(node.holds("g1", "card-otro")) << "a card of another album";
  EXPECT_TRUE(node.holds("g1", "card-ajena")) << "another sender's card";
  EXPECT_TRUE(node.holds("g1", "foto"));
  std::vector<std::string> told;
  const auto replica = b.service->account_replica().snapshot().value();
  for (const auto& [key, record] : replica) {
    if (key.starts_with(core::acct_prefix::withdrawn)) told.push_back(key);
  }
  EXPECT_EQ(told, (std::vector<std::string>{core::msgdel_key("g1", "card-uno"), core::msgdel_key("g2", "card-dos")}))
      << "the account's other devices are told";
  EXPECT_TRUE(log.lines_with("sin quitar").empty());
}

TEST_F(AlbumDeletedElsewhereTest, ACardListTheStoreCannotGiveIsLoggedAndNoCardGoes) {
  b.env->remove_album_cards = nullptr;  // a hand-over now fails the test
  delete_on_a();
  // With the table renamed, reading messages fails while the albums stay reachable. The name is
  // put back before `holds` reads the messages again.
  ASSERT_TRUE(b.store->lock_writer()->exec("ALTER TABLE messages RENAME TO messages_away"));
  EXPECT_EQ(b.receive_from(a).not_applied, 0u);
  ASSERT_TRUE(b.store->lock_writer()->exec("ALTER TABLE messages_away RENAME TO messages"));

  const auto warned = log.lines_with("sin mirar sus tarjetas");
  ASSERT_EQ(warned.size(), 1u);
  // The warning carries just the first eight characters of the album id: "viaje-a-lugo" appears as
  // "viaje-a-".
  EXPECT_TRUE(warned[0].starts_with("warning [ACCT] álbum viaje-a- borrado sin mirar sus tarjetas: ")) << warned[0];
  EXPECT_FALSE(core::get_album(*b.store, kAlbum).value()) << "the album still goes";
  EXPECT_TRUE(node.announced_deletions().empty());
  EXPECT_TRUE(node.holds("g1", "card-uno"));
  EXPECT_TRUE(node.holds("g2", "card-dos"));
}

}  // namespace
}  // namespace corvetail::app::pchat::testing
