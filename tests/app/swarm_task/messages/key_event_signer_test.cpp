// Who may hand out a group's key, over a real store: the creator's own signed event only.
#include "app/swarm_task/messages/key_event_signer.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/statement_helpers.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/core/crypto/key_event_fixture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using core::testing::keypair_from_seed;
using core::testing::peer_id_of;
using Verdict = KeySignerVerdict;

const p2p::Keypair kAna = keypair_from_seed(41);  // made the groups
const p2p::Keypair kBeto = keypair_from_seed(42);  // a member

core::KeyEventData event_by(const p2p::Keypair& issuer, const std::string& group) {
  core::KeyEventData event = core::testing::signed_event(issuer, {});
  event.group_id = group;
  event.signature = *issuer.sign(core::build_key_event_record(event));
  return event;
}

class KeyEventSigner : public ::testing::Test {
 protected:
  void SetUp() override {
    group("de-ana", peer_id_of(kAna));
    group("sin-creador", {});
    core::DirectChatRow chat;
    chat.chat_id = "chat";
    chat.peer = peer_id_of(kBeto);
    chat.state = core::kDirectChatActive;
    ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  }
  void group(const std::string& id, Bytes creator) {
    core::Group row;
    row.id = id;
    row.name = id;
    row.creator_peer_id = std::move(creator);
    ASSERT_TRUE(core::upsert_group(*store, row));
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store = testing::open_test_store(folder, peer_id_of(keypair_from_seed(43)));
};

TEST_F(KeyEventSigner, VerdictsByIssuerSenderCreatorAndSignature) {
  struct Case {
    const char* what;
    std::function<core::KeyEventData()> event;
    Bytes sender;
    Verdict verdict;
  };
  const Case cases[] = {
      {"the creator's own event", [] { return event_by(kAna, "de-ana"); }, peer_id_of(kAna), Verdict::Creator},
      {"the creator's event with a broken signature",
       [] {
         auto event = event_by(kAna, "de-ana");
         event.signature[0] ^= 1;
         return event;
       },
       peer_id_of(kAna), Verdict::BadSignature},
      {"a member's validly signed event", [] { return event_by(kBeto, "de-ana"); }, peer_id_of(kBeto),
       Verdict::NotCreator},
      {"the creator's event sent by someone else", [] { return event_by(kAna, "de-ana"); }, peer_id_of(kBeto),
       Verdict::NotCreator},
      {"an event naming no issuer",
       [] {
         auto event = event_by(kAna, "de-ana");
         event.created_by.clear();
         return event;
       },
       Bytes{}, Verdict::NotCreator},
      {"a group the store does not hold", [] { return event_by(kAna, "desconocido"); }, peer_id_of(kAna),
       Verdict::NotCreator},
      {"a group without its creator", [] { return event_by(kAna, "sin-creador"); }, peer_id_of(kAna),
       Verdict::NotCreator},
      {"a private chat", [] { return event_by(kBeto, "chat"); }, peer_id_of(kBeto), Verdict::PrivateChat},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_key_event_signer(*store, c.event(), c.sender), c.verdict) << c.what;
  }
}

TEST_F(KeyEventSigner, AStoreThatCannotTellAPrivateChatIgnoresTheEvent) {
  {
    auto writer = store->lock_writer();
    ASSERT_TRUE(core::execute_sql(*writer, "DROP TABLE direct_chats"));
  }
  EXPECT_EQ(check_key_event_signer(*store, event_by(kAna, "de-ana"), peer_id_of(kAna)), Verdict::PrivateChat);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
