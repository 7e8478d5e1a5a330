// Key events reaching the node by gossip: the account's other device learns the group key from
// the event, opens the messages that arrived sealed before it, tells the interface and passes
// the event on for the account's remaining devices.
#include "app/swarm_task/messages/key_event_intake.hpp"

#include <gtest/gtest.h>

#include "core/crypto/key_events.hpp"
#include "core/store/groups.hpp"
#include "core/identity/x25519_secret.hpp"
#include "core/store/messages_forms.hpp"
#include "core/store/messages_read.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using testing::kGroup;

// The node is another device of the author's account: it shares the identity and its key-wrap
// secret.
class KeyEvents : public testing::SwarmTaskTest {
 protected:
  void SetUp() override {
    context.own_peer_id = core::testing::peer_id_of(author);
    context.store->set_own_peer_id(context.own_peer_id);
    context.key_wrap_secret = core::identity_x25519_secret(author);
    // The author made the group, so its key events are the creator's.
    core::Group group;
    group.id = kGroup;
    group.name = "Senderismo";
    group.creator_peer_id = core::testing::peer_id_of(author);
    ASSERT_TRUE(core::upsert_group(*context.store, group));
  }
  Bytes key_event_envelope() {
    EXPECT_TRUE(minted_key_event);
    return core::key_event_envelope(*minted_key_event, core::testing::peer_id_of(author));
  }
};

TEST_F(KeyEvents, AGainedKeyOpensTheSealedMessagesAndTellsTheInterface) {
  const auto first = author_message("uno");
  const auto second = author_message("dos");
  deliver(first.envelope);
  deliver(second.envelope);
  ASSERT_EQ(events->payloads("new-message").size(), 2u);

  deliver(key_event_envelope());
  EXPECT_EQ(events->payloads("new-message").back(), R"("key-gained")");
  auto opened = core::get_message(*context.store, kGroup, first.sealed.id);
  ASSERT_TRUE(opened && *opened);
  EXPECT_FALSE(core::is_sealed_unopened(**opened));
  EXPECT_EQ((*opened)->text, "uno");
  EXPECT_EQ(log.lines_with("[NERVE-KEY] 2 mensajes re-abiertos al ganar la clave de g-swarm").size(), 1u);
  // Addressed to the account only: passed on for its other devices.
  const auto queued = queued_commands();
  ASSERT_EQ(queued.size(), 1u);
  const auto* publication = std::get_if<command::Publish>(&queued[0].value);
  ASSERT_NE(publication, nullptr);
  EXPECT_EQ(publication->topic, core::group_topic(kGroup));
  EXPECT_EQ(publication->data, key_event_envelope());
}

TEST_F(KeyEvents, AKeyAlreadyHeldOrWithNothingWaitingIsQuiet) {
  const auto outgoing = author_message("uno");
  deliver(key_event_envelope());  // gained, but no sealed message waits
  EXPECT_TRUE(events->events().empty());
  deliver(outgoing.envelope);  // opens at once now
  deliver(key_event_envelope());  // nothing new
  EXPECT_EQ(events->payloads("new-message").size(), 1u);
  EXPECT_TRUE(log.lines_with("[NERVE-KEY]").empty());
}

TEST_F(KeyEvents, OnlyTheCreatorsOwnEventGivesAKey) {
  author_message("uno");
  // Passed on by another peer under its own name, the creator's event gives nothing.
  deliver(core::key_event_envelope(*minted_key_event, core::testing::peer_id_of(core::testing::keypair_from_seed(9))));
  // The group now says someone else made it: the author is only a member.
  core::Group group;
  group.id = kGroup;
  group.creator_peer_id = core::testing::peer_id_of(core::testing::keypair_from_seed(9));
  ASSERT_TRUE(core::upsert_group(*context.store, group));
  deliver(key_event_envelope());
  auto key = core::get_group_key(*context.store, kGroup);
  ASSERT_TRUE(key);
  EXPECT_FALSE(*key);
  EXPECT_TRUE(queued_commands().empty());
  EXPECT_EQ(log.lines_with("Evento de llave RECHAZADO en g-swarm-: no viene del creador del grupo").size(), 2u);
}

TEST_F(KeyEvents, AKeyEventOnAnotherGroupsTopicIsDropped) {
  author_message("uno");
  deliver(key_event_envelope(), core::group_topic("g-otro"));
  EXPECT_TRUE(queued_commands().empty());
  EXPECT_EQ(log.lines_with("algo de otro grupo por el tema de g-otro").size(), 1u);
  auto key = core::get_group_key(*context.store, kGroup);
  ASSERT_TRUE(key);
  EXPECT_FALSE(*key);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
