// Cards of an album deleted on another device, taken out of this device's conversations one
// after the other as the user's own deletion does, over a real store.
#include "app/group_tasks/deleted_album_cards.hpp"

#include <gtest/gtest.h>

#include "tests/app/group_tasks/card_deletion_node.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

// The order of the members matters: the node opens its database inside the folder and uses the
// keypair, so both come before it. Destruction runs in reverse, which lets the node go before its
// folder.
class DeletedAlbumCardsTest : public ::testing::Test {
 protected:
  corvetail::testing::TempFolder folder;
  p2p::Keypair keypair = p2p::Keypair::generate_ed25519();
  testing::CardDeletionNode node{core::open_store(folder.path() / "db").value(), keypair, folder.path()};
  p2p::testing::LogCapture log;
};

TEST_F(DeletedAlbumCardsTest, OneCardThatCannotGoIsLoggedAndTheOthersStillGo) {
  const auto stranger = p2p::PeerId::random().to_bytes();
  node.store_own_message("g1", "card-uno", "viaje");
  node.store_message("g1", "card-ajena", stranger, "viaje");
  node.store_own_message("g2", "card-tres", "viaje");
  node.store_own_message("g1", "card-cuatro", "viaje");
  // Stored but not in the list below, to show that other messages of the group stay.
  node.store_own_message("g1", "foto");

  // The foreign card stands second, so the two cards after it prove that a refusal does not end
  // the loop.
  remove_deleted_album_cards(node.state, node.events,
                             {{"g1", "card-uno"}, {"g1", "card-ajena"}, {"g2", "card-tres"}, {"g1", "card-cuatro"}});

  // Announcements follow the order of the list, across groups, and the refused card has none.
  EXPECT_EQ(node.announced_deletions(), (std::vector<std::string>{"g1/card-uno", "g2/card-tres", "g1/card-cuatro"}));
  EXPECT_FALSE(node.holds("g1", "card-uno"));
  EXPECT_FALSE(node.holds("g2", "card-tres"));
  EXPECT_FALSE(node.holds("g1", "card-cuatro"));
  EXPECT_TRUE(node.holds("g1", "card-ajena")) << "another sender's card is never deleted here";
  EXPECT_TRUE(node.holds("g1", "foto"));
  // The log shortens the card's id to eight characters, so "card-ajena" appears as "card-aje".
  EXPECT_EQ(log.lines_with("sin quitar"),
            (std::vector<std::string>{
                "warning [ACCT] tarjeta card-aje del álbum borrado en otro dispositivo, sin quitar: Solo puedes "
                "eliminar tu propia media"}));
  EXPECT_EQ(node.events.payloads("message-deleted").size(), 3u);
}

TEST_F(DeletedAlbumCardsTest, WithoutAnOpenAccountTheListIsDroppedWithOneWarning) {
  auto queue = p2p::channel<SwarmCommand>(4);
  // No account is ever set on this state, which is the condition the warning reports as "sin
  // estado".
  const AppState closing{queue.first, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts};
  remove_deleted_album_cards(closing, node.events, {{"g1", "card-uno"}, {"g1", "card-dos"}});
  // Two cards give one line carrying the count, not one line each.
  EXPECT_EQ(log.lines_with("[ACCT]"),
            (std::vector<std::string>{
                "warning [ACCT] 2 tarjeta(s) del álbum borrado en otro dispositivo sin quitar: sin estado"}));
  EXPECT_TRUE(node.events.events().empty());
}

}  // namespace
}  // namespace corvetail::app
