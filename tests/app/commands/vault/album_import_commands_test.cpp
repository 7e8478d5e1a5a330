// Whether an album card seen in a group is already an album of the vault, over a real account:
// the album recorded for that card, else one of the card's name, and only with exactly the
// card's files, never a followed live album.
#include <gtest/gtest.h>

#include "app/commands/vault/vault_commands.hpp"
#include "app/vault/cards/album_messages.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/live_album_state.hpp"
#include "core/store/vault_files.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"

namespace corvetail::app {
namespace {

const std::string kA(64, 'a');
const std::string kB(64, 'b');

class AlbumImportCommandsTest : public testing::CommandTest {
 protected:
  void SetUp() override { start_account(); }

  // Creates the album through the real command and fills it through the store. The same cid may be
  // given to several albums: the first test puts kA in two of them, so adding a file the vault
  // already holds must succeed again.
  std::string album(const std::string& name, const std::vector<std::string>& cids) {
    const auto id = answer_json(create_shared_album, {{"name", name}})["id"].get<std::string>();
    for (const auto& cid : cids) {
      EXPECT_TRUE(core::add_own_shared_file(*store, cid, cid + ".jpg", "image/jpeg", 10));
      EXPECT_TRUE(core::add_file_to_album(*store, cid, id));
    }
    return id;
  }
  static std::string card(const std::string& name, const std::vector<std::string>& cids) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& cid : cids) files.push_back({{"cid", cid}, {"filename", cid + ".jpg"}});
    return nlohmann::json{{"name", name}, {"files", files}}.dump();
  }
  CommandAnswer find(const std::string& json, const std::string& group = "g1", const std::string& message = "m1") {
    return call(find_card_album, {{"albumJson", json}, {"groupId", group}, {"msgId", message}});
  }
  // The command answers with a JSON string, so an album id arrives in quotation marks and "no
  // album" is a successful answer of two quotation marks, not a failure.
  static std::string quoted(const std::string& id) { return nlohmann::json(id).dump(); }
};

TEST_F(AlbumImportCommandsTest, TheCardsRecordedAlbumOrOneOfItsNameWithTheSameFiles) {
  const auto renamed = album("Viaje a Roma", {kA, kB});
  ASSERT_TRUE(set_album_source(*store, "g1", "m1", renamed));
  // The card lists the files in the other order and under another name, so only the record for g1
  // and m1 can lead to this album, and files are compared as a set.
  EXPECT_EQ(find(card("Viaje", {kB, kA})), quoted(renamed)) << "the recorded album, whatever its name now";
  EXPECT_EQ(find(card("Viaje", {kA})), quoted("")) << "its files are no longer the card's";
  const auto named = album("Playa", {kA});
  // Nothing is recorded for g2 and m9, so the name decides. The later cards change one thing at a
  // time: one file too many, another name with the same file, or no files.
  EXPECT_EQ(find(card("Playa", {kA}), "g2", "m9"), quoted(named));
  EXPECT_EQ(find(card("Playa", {kA}), "", ""), quoted(named)) << "a card seen nowhere in particular";
  EXPECT_EQ(find(card("Playa", {kA, kB}), "g2", "m9"), quoted(""));
  EXPECT_EQ(find(card("Montaña", {kA}), "g2", "m9"), quoted(""));
  EXPECT_EQ(find(card("Playa", {}), "g2", "m9"), quoted("")) << "a card without files stands for no album";
  EXPECT_EQ(find("no es JSON"), quoted(""));
}

TEST_F(AlbumImportCommandsTest, AFollowedLiveAlbumNeverStandsForACard) {
  const auto followed = album("Fiesta", {kA});
  ASSERT_TRUE(core::set_album_live_state(*store, followed, "foreign", std::string(64, 'f'), followed, 1, "", 0));
  // The album matches the card by record, by name and by files, so its live state is the one thing
  // left that can rule it out.
  ASSERT_TRUE(set_album_source(*store, "g1", "m1", followed));
  EXPECT_EQ(find(card("Fiesta", {kA})), quoted(""));
}

TEST_F(AlbumImportCommandsTest, EveryArgumentIsRequired) {
  const auto json = card("Playa", {kA});
  // Each call drops one argument, and the last gives groupId as a number. An empty groupId or
  // msgId is different: the first test shows that it is accepted.
  EXPECT_FALSE(call(find_card_album, {{"groupId", "g1"}, {"msgId", "m1"}}));
  EXPECT_FALSE(call(find_card_album, {{"albumJson", json}, {"msgId", "m1"}}));
  EXPECT_FALSE(call(find_card_album, {{"albumJson", json}, {"groupId", "g1"}}));
  EXPECT_FALSE(call(find_card_album, {{"albumJson", json}, {"groupId", 1}, {"msgId", "m1"}}));
}

}  // namespace
}  // namespace corvetail::app
