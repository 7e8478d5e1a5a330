/*
 * Signs chat links with sample keys and checks what chat_link_preview says of them: whose link it
 * is, whether it can still be used, and which stored chat it leads to. Links come from link_text
 * and go through the fixture's preview, which supplies the user's own peer id, a clock and the
 * test's store. Most results are compared as JSON, so that a mismatch in one field shows next to
 * the others. The last test works on stored group messages instead of links and looks up the name
 * a member goes by.
 */
#include "app/pchat/chat_link_preview.hpp"

#include <gtest/gtest.h>

#include "core/crypto/pchat_link.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/base64url.hpp"
#include "tests/core/records/pchat_samples.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::app {
namespace {

namespace samples = core::pchat_samples;

constexpr std::uint64_t kExpiry = 1'800'086'400;
constexpr auto kExpiryShown = static_cast<std::int64_t>(kExpiry);
const Bytes kKemPk(1216, 0x88);
const Bytes kToken(16, 0xAA);
const std::string kInboxAddrText = base64url_encode(Bytes(24, 0x77));

// The name goes into the signed link untouched, blanks included, so any cleaning seen in a result
// was done by the preview. An expires_at of 0 makes a link without an end.
std::string link_text(std::uint8_t owner, std::string_view name, std::uint32_t kind, std::uint64_t expires_at) {
  const core::LinkInbox inbox{kInboxAddrText, 5, 5, kKemPk};
  const auto link = core::sign_link_v1(samples::keypair(owner), inbox, core::LinkTerms{name, kToken, kind, expires_at});
  EXPECT_TRUE(link);
  return std::string(core::kChatLinkPrefix) + base64url_encode(core::encode_link_v1(*link));
}

std::string base58_of(std::uint8_t owner) {
  return p2p::PeerId::from_bytes(samples::peer_of(samples::keypair(owner)))->to_base58();
}

class ChatLinkPreviewTest : public core::testing::StoreTest {
 protected:
  const Bytes own_peer = samples::peer_of(samples::keypair(9));

  // State 2 is a chat the preview offers to open; state 1 is a request the user sent that still
  // awaits its answer, which is why created_by_me follows from it.
  void add_chat_with(std::uint8_t owner, std::string chat_id, std::int64_t state = 2) {
    core::DirectChatRow row;
    row.chat_id = std::move(chat_id);
    row.peer = samples::peer_of(samples::keypair(owner));
    row.my_pseudo = Bytes{1, 2};
    row.name = "Bea";
    row.state = state;
    row.created_by_me = state == 1;
    row.created_at = 100;
    ASSERT_TRUE(core::insert_direct_chat(store(), row));
  }

  // The default clock is the last second in which a link ending at kExpiry is still valid.
  ChatLinkPreview preview(std::string_view text, std::uint64_t now = kExpiry - 1) {
    return chat_link_preview(text, own_peer, now, store());
  }
};

TEST_F(ChatLinkPreviewTest, ValidLinkNamesItsOwnerAndAnExistingChat) {
  add_chat_with(3, "chat-3");
  EXPECT_EQ(to_json(preview(link_text(3, "  Bea\t", core::link_kind::permanent, kExpiry))),
            to_json(ChatLinkPreview{true, "", base58_of(3), "Bea", "permanent", kExpiryShown, "chat-3"}));
  // A clock at UINT64_MAX is past any expiry, so this passes only if 0 is read as no expiry. The
  // stored chat is with owner 3, hence no chat id for owner 4.
  EXPECT_EQ(to_json(preview(link_text(4, "Ana", core::link_kind::single, 0), UINT64_MAX)),
            to_json(ChatLinkPreview{true, "", base58_of(4), "Ana", "single", 0, ""}));
}

// The user's request may never have reached the owner: their link is a way to ask again.
TEST_F(ChatLinkPreviewTest, AChatWaitingForTheOwnersAnswerIsNoneToOpen) {
  add_chat_with(3, "chat-3", 1);
  EXPECT_EQ(to_json(preview(link_text(3, "Bea", core::link_kind::single, kExpiry))),
            to_json(ChatLinkPreview{true, "", base58_of(3), "Bea", "single", kExpiryShown, ""}));
}

TEST_F(ChatLinkPreviewTest, ExpiredAtTheExpirySecondAndStillNamesTheChat) {
  add_chat_with(3, "chat-3");
  // The clock equals the expiry here: one second less is still valid, so the limit itself is
  // already outside.
  const auto expired = preview(link_text(3, "Bea", core::link_kind::single, kExpiry), kExpiry);
  EXPECT_FALSE(expired.valid);
  EXPECT_EQ(expired.reason, "expired");
  EXPECT_EQ(expired.existing_chat_id, "chat-3");
}

TEST_F(ChatLinkPreviewTest, OwnLinkIsSelfEvenWhenExpiredAndLooksUpNoChat) {
  // With a chat stored under the user's own peer id, an empty existing_chat_id proves that none
  // was looked up, not merely that none matched.
  add_chat_with(9, "chat-self");
  const auto own = preview(link_text(9, "Yo", core::link_kind::single, kExpiry), kExpiry + 10);
  EXPECT_FALSE(own.valid);
  EXPECT_EQ(own.reason, "self");
  EXPECT_EQ(own.existing_chat_id, "");
  EXPECT_EQ(own.peer_id, base58_of(9));
}

TEST_F(ChatLinkPreviewTest, UnreadableLinksSayWhy) {
  std::string forged = link_text(3, "Bea", core::link_kind::single, kExpiry);
  // The last characters carry the signature; changing one breaks only the signature.
  forged[forged.size() - 3] = forged[forged.size() - 3] == 'A' ? 'B' : 'A';
  // Nothing the link claims, neither owner nor name, is shown unless its signature holds.
  const ChatLinkPreview empty_bad_signature{false, "bad_signature", "", "", "", 0, ""};
  EXPECT_EQ(to_json(preview(forged)), to_json(empty_bad_signature));
  const ChatLinkPreview empty_bad_format{false, "bad_format", "", "", "", 0, ""};
  // The prefix is right, but '%' is not in the base64url alphabet.
  EXPECT_EQ(to_json(preview("corvetail://chat/%%%")), to_json(empty_bad_format));
  EXPECT_EQ(to_json(preview("")), to_json(empty_bad_format));
}

TEST_F(ChatLinkPreviewTest, MemberNameIsTheNewestNameTheSenderUsedInTheGroup) {
  auto message = [](std::string id, std::uint8_t sender, std::int64_t timestamp, std::string name) {
    core::ChatMessage m = core::testing::text_message("g", std::move(id), 0, timestamp);
    m.sender_peer_id = samples::peer_of(samples::keypair(sender));
    m.sender_name = std::move(name);
    return m;
  };
  ASSERT_TRUE(core::insert_message(store(), message("m1", 3, 100, "Bea vieja")));
  ASSERT_TRUE(core::insert_message(store(), message("m2", 3, 200, "  Bea\n")));
  // The newest message of the group is from another sender, so the lookup has to filter by sender
  // before it takes the latest: m2 at 200 wins over m1 at 100.
  ASSERT_TRUE(core::insert_message(store(), message("m3", 4, 300, "Ana")));
  EXPECT_EQ(group_member_name(store(), "g", base58_of(3)), "Bea");
  EXPECT_EQ(group_member_name(store(), "g", base58_of(5)), "");
  EXPECT_EQ(group_member_name(store(), "otro", base58_of(3)), "");
  EXPECT_EQ(group_member_name(store(), "g", "not a peer id"), "");
}

}  // namespace
}  // namespace corvetail::app
