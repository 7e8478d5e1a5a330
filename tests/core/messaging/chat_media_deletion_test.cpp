// Who may withdraw a message of Ana's private chat with Beto: only the person who wrote it,
// signing with their chat pseudonym, in a chat Ana has not blocked.
#include "core/messaging/chat_media_deletion.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/records/moderation_signing.hpp"
#include "core/store/messages_insert.hpp"
#include "tests/core/messaging/private_chat_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::kPrivateChatId;
using testing::ok;
using testing::peer_id_of;
using testing::pseudonym_keys;
using testing::pseudonym_of;

class ChatMediaDeletion : public testing::PrivateChatTest {
 protected:
  // The base set-up comes first because the rest writes through store(). Both sides end up with
  // one message each, so every case below can pair a signer with a message of their own or of the
  // other's.
  void SetUp() override {
    PrivateChatTest::SetUp();
    ok(set_direct_chat_peer_pseudo(store(), kPrivateChatId, pseudonym_of(beto)));
    // As the admission stores them: Beto's rows under his pseudonym, Ana's under her identity.
    store_row("m-beto", pseudonym_of(beto));
    store_row("m-ana", peer_id_of(ana));
  }
  void store_row(const std::string& id, const Bytes& sender) {
    ChatMessage row;
    row.id = id;
    row.group_id = std::string(kPrivateChatId);
    row.sender_peer_id = sender;
    row.timestamp = 1'790'000'000;
    ok(insert_message(store(), row));
  }
  // Signing comes last because the signature covers the fields filled in above it. sender_peer_id
  // is not set by hand here, and the loop below later reads it as the signer's id.
  static DeleteMediaSignal signed_by(const p2p::Keypair& signer, const std::string& message_id) {
    DeleteMediaSignal signal;
    signal.message_id = message_id;
    signal.group_id = std::string(kPrivateChatId);
    signal.timestamp = 1'790'000'100;
    sign_delete_media(signal, signer);
    return signal;
  }
};

TEST_F(ChatMediaDeletion, OnlyTheWritersPseudonymWithdrawsInAChatThatIsNotBlocked) {
  const auto beto_pseudo = pseudonym_keys(beto).keypair;
  const auto ana_pseudo = pseudonym_keys(ana).keypair;
  const auto carla_pseudo = pseudonym_keys(carla).keypair;
  const auto nothing = [] {};
  struct Case {
    const char* name;
    DeleteMediaSignal signal;
    // Runs just before its own case is checked, while the signals are all signed earlier, as the
    // table is built.
    std::function<void()> arrange;
    bool taken;
    std::optional<Bytes> from = std::nullopt;  // the envelope's sender; the signer by default
  };
  // The time moves from 1'790'000'100 to 1'790'000'101 after signing, so the signature is well
  // formed but belongs to other bytes.
  DeleteMediaSignal forged = signed_by(beto_pseudo, "m-beto");
  forged.timestamp += 1;
  // All cases share one store and nothing is undone between them. The two that expect true
  // therefore stand first, and the two that block the chat and drop its table stand last.
  const std::vector<Case> cases = {
      {"Beto's pseudonym for his own message", signed_by(beto_pseudo, "m-beto"), nothing, true},
      {"Ana's pseudonym, from her other device, for her message", signed_by(ana_pseudo, "m-ana"), nothing, true},
      {"Beto's pseudonym for Ana's message", signed_by(beto_pseudo, "m-ana"), nothing, false},
      {"Ana's pseudonym for Beto's message", signed_by(ana_pseudo, "m-beto"), nothing, false},
      {"a stranger's pseudonym", signed_by(carla_pseudo, "m-beto"), nothing, false},
      {"Beto's identity instead of his pseudonym", signed_by(beto, "m-beto"), nothing, false},
      {"an envelope from someone else", signed_by(beto_pseudo, "m-beto"), nothing, false, pseudonym_of(carla)},
      {"a signature over other bytes", forged, nothing, false},
      {"a message the chat does not hold", signed_by(beto_pseudo, "m-otro"), nothing, false},
      {"a blocked chat", signed_by(beto_pseudo, "m-beto"),
       [&] { ok(set_direct_chat_state(store(), kPrivateChatId, kDirectChatBlocked)); }, false},
      {"a store that fails", signed_by(beto_pseudo, "m-beto"), [&] { exec("DROP TABLE direct_chats"); }, false},
  };
  for (const auto& c : cases) {
    c.arrange();
    // Ana's row carries her identity while her signal carries her pseudonym, so the check is also
    // given her identity. Without it her own message could not be matched to her.
    const Bytes from = c.from.value_or(c.signal.sender_peer_id);
    EXPECT_EQ(check_chat_media_deletion(store(), c.signal, from, peer_id_of(ana)), c.taken) << c.name;
  }
}

}  // namespace
}  // namespace corvetail::core
