// Who may hand out a group's key, over a real store: the proven creator's own signed event only.
#include "app/swarm_task/messages/key_event_signer.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/statement_helpers.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/core/crypto/key_event_fixture.hpp"
#include "tests/core/groups/proven_group.hpp"

namespace corvetail::app::swarm_task {
namespace {

using core::testing::keypair_from_seed;
using core::testing::peer_id_of;
using Verdict = KeySignerVerdict;

const p2p::Keypair kAna = keypair_from_seed(41);  // made the groups
const p2p::Keypair kBeto = keypair_from_seed(42);  // a member
const p2p::Keypair kOwn = keypair_from_seed(43);   // this node's account

// Retargets a ready-made signed event at the given group and signs it again with the issuer's key,
// so a case can pair any issuer with any group id and still carry a signature made for that
// pairing.
core::KeyEventData event_by(const p2p::Keypair& issuer, const std::string& group) {
  core::KeyEventData event = core::testing::signed_event(issuer, {});
  event.group_id = group;
  // Signed last, once the group id is in place: the record is built from the event as it is
  // returned.
  event.signature = *issuer.sign(core::build_key_event_record(event));
  return event;
}

class KeyEventSigner : public ::testing::Test {
 protected:
  void SetUp() override {
    store_group(ana);
    store_group(claimed);
    store_group(old);
    store_group(own_old);
    // Its creator_peer_id is left unset, which is what the case on "sin-creador" relies on.
    core::Group nobody;
    nobody.id = nobody.name = "sin-creador";
    store_group(nobody);
    core::DirectChatRow chat;
    chat.chat_id = "chat";
    chat.peer = peer_id_of(kBeto);
    chat.state = core::kDirectChatActive;
    ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  }
  // A failed assertion here returns from this helper only, so SetUp goes on to its next row; the
  // test is still marked as failed and its body does not run.
  void store_group(const core::Group& row) { ASSERT_TRUE(core::upsert_group(*store, row)); }
  // Works on a copy and leaves the id alone, so a row can name a creator or an instant other than
  // those its id was made with.
  static core::Group named_as(core::Group group, const p2p::Keypair& creator, std::int64_t instant) {
    group.creator_peer_id = peer_id_of(creator);
    group.created_at_ns = instant;
    return group;
  }

  // Ana's group as its record proves it; the same record with Beto named creator, as his card
  // would have it; one made before groups carried their instant, named Ana's or this account's.
  const core::Group ana = core::testing::proven_group("De Ana", peer_id_of(kAna));
  const core::Group claimed = named_as(core::testing::proven_group("Reclamado", peer_id_of(kAna)), kBeto,
                                       core::testing::kMadeAt);
  const core::Group old = named_as(core::testing::proven_group("Antiguo", peer_id_of(kAna)), kAna, 0);
  const core::Group own_old = named_as(core::testing::proven_group("Propio", peer_id_of(kOwn)), kOwn, 0);
  // Declared before the store, so that it exists when the store is opened in it and outlives it on
  // teardown.
  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store = testing::open_test_store(folder, peer_id_of(kOwn));
};

TEST_F(KeyEventSigner, VerdictsByIssuerSenderCreatorAndSignature) {
  struct Case {
    const char* what;
    // Called in the loop below, so each case builds and alters an event of its own.
    std::function<core::KeyEventData()> event;
    Bytes sender;
    Verdict verdict;
  };
  const Case cases[] = {
      {"the proven creator's own event", [&] { return event_by(kAna, ana.id); }, peer_id_of(kAna), Verdict::Creator},
      {"the creator's event with a broken signature",
       [&] {
         // One bit flipped after signing; the rest matches the first case, so the signature alone
         // turns Creator into BadSignature.
         auto event = event_by(kAna, ana.id);
         event.signature[0] ^= 1;
         return event;
       },
       peer_id_of(kAna), Verdict::BadSignature},
      {"a member's validly signed event", [&] { return event_by(kBeto, ana.id); }, peer_id_of(kBeto),
       Verdict::NotCreator},
      {"the creator's event sent by someone else", [&] { return event_by(kAna, ana.id); }, peer_id_of(kBeto),
       Verdict::NotCreator},
      {"an event naming no issuer",
       [&] {
         // Issuer and sender are both empty and so agree with each other; that match must not pass
         // for a creator's.
         auto event = event_by(kAna, ana.id);
         event.created_by.clear();
         return event;
       },
       Bytes{}, Verdict::NotCreator},
      {"a group the store does not hold", [] { return event_by(kAna, "desconocido"); }, peer_id_of(kAna),
       Verdict::NotCreator},
      {"a group without its creator", [] { return event_by(kAna, "sin-creador"); }, peer_id_of(kAna),
       Verdict::NotCreator},
      {"a member its row names creator without the id's proof", [&] { return event_by(kBeto, claimed.id); },
       peer_id_of(kBeto), Verdict::NotCreator},
      {"the creator of a group that carries no proof", [&] { return event_by(kAna, old.id); }, peer_id_of(kAna),
       Verdict::NotCreator},
      {"this account, creator of such a group in its own store", [&] { return event_by(kOwn, own_old.id); },
       peer_id_of(kOwn), Verdict::Creator},
      {"a private chat", [] { return event_by(kBeto, "chat"); }, peer_id_of(kBeto), Verdict::PrivateChat},
  };
  // The last argument is kOwn in every case, so the two groups with instant 0 get different
  // verdicts: Ana's is refused, this account's is accepted.
  for (const Case& c : cases) {
    EXPECT_EQ(check_key_event_signer(*store, c.event(), c.sender, peer_id_of(kOwn)), c.verdict) << c.what;
  }
}

// The event and sender are those that earn Creator in the table above, so the dropped table alone
// accounts for the different verdict.
TEST_F(KeyEventSigner, AStoreThatCannotTellAPrivateChatIgnoresTheEvent) {
  {
    // The inner block lets go of the writer before the check uses the same store.
    auto writer = store->lock_writer();
    ASSERT_TRUE(core::execute_sql(*writer, "DROP TABLE direct_chats"));
  }
  EXPECT_EQ(check_key_event_signer(*store, event_by(kAna, ana.id), peer_id_of(kAna), peer_id_of(kOwn)),
            Verdict::PrivateChat);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
