// A private chat's registration with the Nerve nodes: signed by the chat's own pseudonym, never
// by the identity, and only for a chat of this device's identity.
#include "app/pchat/requests/private_rows_registration.hpp"

#include <gtest/gtest.h>

#include "app/group_tasks/group_cards.hpp"
#include "app/state/open_account.hpp"
#include "app/swarm_task/thumbs/page_thumb_requests.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/records/moderation.hpp"
#include "core/store/groups_archive.hpp"
#include "core/store/nerve_outbox.hpp"
#include "p2p/identity/peer_id_keys.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"
#include "tests/app/commands/messages/ready_private_chat.hpp"

namespace corvetail::app::testing {
namespace {

// Thirty-two hex digits, the written form of a 16-byte chat id; the second test shows that an id
// of another shape, such as "chat", registers nothing.
constexpr std::string_view kChat = "00112233445566778899aabbccddeeff";

class ChatRegistrationTest : public CommandTest {
 protected:
  void SetUp() override { start_account(kAbandonPhrase); }

  // Derives the chat's pseudonym anew from the identity key and the chat id instead of reading the
  // stored row, so a wrong `my_pseudo` in the row would show up as a mismatch. It needs the
  // account that `SetUp` opens, since the pointers are followed unchecked.
  p2p::PeerId own_pseudonym() {
    return core::derive_chat_pseudonym_key(core::pchat_identity_secret(open_account(env.state)->identity->keypair),
                                           kChat)
        ->peer_id;
  }
  std::vector<core::NerveOutboxRow> queued() { return core::list_nerve_outbox(*store, 10).value(); }
};

TEST_F(ChatRegistrationTest, TheArchiveRequestIsSignedByTheOwnPseudonymAndQueuedForTheNerves) {
  add_ready_private_chat(env.state, std::string(kChat));
  pchat::prepare_chat_record(env.state, std::string(kChat));

  const auto rows = queued();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].group_id, kChat);
  // Only the kind and the chat are fixed here; what follows the second colon is left open.
  EXPECT_TRUE(rows[0].key.starts_with("archive:" + std::string(kChat) + ":")) << rows[0].key;
  auto envelope = core::decode_gossip_envelope(rows[0].envelope);
  ASSERT_TRUE(envelope);
  const p2p::PeerId pseudonym = own_pseudonym();
  EXPECT_EQ(envelope->envelope_type, core::envelope_type::archive_registration);
  EXPECT_EQ(envelope->sender_peer_id, pseudonym.to_bytes());
  EXPECT_NE(envelope->sender_peer_id, own_peer.to_bytes()) << "the identity never shows in a private chat";
  auto request = core::decode_delete_group_signal(envelope->payload);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->group_id, kChat);
  EXPECT_EQ(request->creator_peer_id, pseudonym.to_bytes());
  // The two timestamps must agree, because the signature checked below covers the one in the
  // request.
  EXPECT_EQ(envelope->timestamp, request->timestamp);
  // The signed text is rebuilt from the chat, the pseudonym and the timestamp, so a signature by
  // another key, or over another chat or time, fails the check.
  const std::string text = archive_signing_text(kChat, pseudonym, request->timestamp);
  EXPECT_TRUE(p2p::verify_peer_signature(pseudonym.to_bytes(), as_bytes(text), request->signature));
  EXPECT_TRUE(core::is_group_archived(*store, kChat).value());
}

TEST_F(ChatRegistrationTest, NothingGoesForWhatIsNoChatOfThisIdentity) {
  // Both addresses are filler bytes, so `my_pseudo` differs from the pseudonym this identity
  // derives for `kChat`; that makes the row another identity's.
  core::DirectChatRow other_identity;
  other_identity.chat_id = std::string(kChat);
  other_identity.peer = Bytes(38, 1);
  other_identity.my_pseudo = Bytes(38, 2);
  ASSERT_TRUE(core::insert_direct_chat(*store, other_identity));
  core::DirectChatRow bad_id = other_identity;
  bad_id.chat_id = "chat";
  ASSERT_TRUE(core::insert_direct_chat(*store, bad_id));
  // Three reasons for refusal: no row at all, a row whose id is not 32 hex digits, and a
  // well-formed row of another identity. The rounds share one outbox, so a row queued for one id
  // also fails the rounds after it.
  for (const std::string& id : {std::string("ffeeddccbbaa99887766554433221100"), bad_id.chat_id, other_identity.chat_id}) {
    SCOPED_TRACE(id);
    pchat::prepare_chat_record(env.state, id);
    EXPECT_TRUE(queued().empty());
    EXPECT_FALSE(core::is_group_archived(*store, id).value());
  }
}

TEST_F(ChatRegistrationTest, TheGroupArchiveRecordingSendsAPrivateChatToItsOwnRegistration) {
  // The test reads nothing from this channel; the second half is bound so that it lives until the
  // test ends.
  auto [commands, unused] = p2p::channel<SwarmCommand>(1);
  // By reference: the groups are a part of the state, and a copy would keep both alive.
  env.state.groups->set_neighbours(std::make_shared<swarm_task::PageThumbServices>(
      commands, [&state = env.state](std::string id) { pchat::prepare_chat_record(state, id); }));
  add_ready_private_chat(env.state, std::string(kChat));
  // This enters by the group's road, so the callback must be in place before it. A row signed by
  // the pseudonym shows that the call reached the chat's own registration.
  record_group_archive(env.state, std::string(kChat));
  const auto rows = queued();
  ASSERT_EQ(rows.size(), 1u);
  auto envelope = core::decode_gossip_envelope(rows[0].envelope);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->sender_peer_id, own_pseudonym().to_bytes());
}

}  // namespace
}  // namespace corvetail::app::testing
