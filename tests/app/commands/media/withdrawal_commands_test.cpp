// Withdrawing the user's own media: only the author may, and a retraction withdraws every own
// message that carries the object, one event each.
#include "app/commands/media/media_upkeep_commands.hpp"

#include "core/store/live_outbox_rows.hpp"
#include "tests/app/commands/media/media_command_fixture.hpp"

namespace corvetail::app {
namespace {

// Withdraws media by object and by single message, and tells own messages from foreign ones by the
// sender id stored with them. Both tests mix the two kinds over one object id, then compare the
// answers with the rows left in the live outbox, where a successful withdrawal adds one row and a
// refused one adds none.
class WithdrawalCommandsTest : public testing::MediaCommandTest {};

TEST_F(WithdrawalCommandsTest, RetractingWithdrawsEveryOwnMessageOfTheObject) {
  const std::string cid(64, 'c');
  for (const char* group : {"g1", "g2", "g3"}) store_message(media_message(std::string("m-") + group, group, cid));
  // Same object and same group as m-g1 but another sender, so a count of 4 instead of 3 would mean
  // the sender was not checked.
  auto other = media_message("m-other", "g1", cid);
  other.sender_peer_id = p2p::PeerId::random().to_bytes();
  store_message(other);
  EXPECT_EQ(*call(retract_media_from_network, {{"cid", cid}}), "3");
  EXPECT_EQ(events->payloads("message-deleted").size(), 3u);
  EXPECT_EQ(core::list_live_outbox(*store)->size(), 3u) << "three signed withdrawals on their way";
  EXPECT_EQ(call(retract_media_from_network, {{"cid", cid}}).error(),
            "Sólo puedes retirar de la red lo que subiste tú (ningún mensaje tuyo referencia este archivo)")
      << "the other sender's message is not the user's to withdraw";
}

TEST_F(WithdrawalCommandsTest, OnlyTheAuthorDeletesAMessage) {
  const std::string cid(64, 'd');
  auto foreign = media_message("m-foreign", "g1", cid);
  foreign.sender_peer_id = p2p::PeerId::random().to_bytes();
  store_message(foreign);
  store_message(media_message("m-own", "g1", cid));
  const char* refusal = "Solo puedes eliminar tu propia media";
  EXPECT_EQ(call(delete_media, {{"messageId", "m-foreign"}, {"groupId", "g1"}}).error(), refusal);
  // An id that was never stored gets the same words as a foreign message, so the answer does not
  // tell the two cases apart.
  EXPECT_EQ(call(delete_media, {{"messageId", "m-never"}, {"groupId", "g1"}}).error(), refusal);
  EXPECT_EQ(*call(delete_media, {{"messageId", "m-own"}, {"groupId", "g1"}}), "null");
  EXPECT_EQ(call(delete_media, {{"messageId", "m-own"}, {"groupId", "g1"}}).error(), refusal) << "already gone";
  // Four deletions were asked for and three refused, so one row remains.
  EXPECT_EQ(core::list_live_outbox(*store)->size(), 1u);
}

}  // namespace
}  // namespace corvetail::app
