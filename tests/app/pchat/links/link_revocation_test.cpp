// Revoking an own link over a real store: which texts name a link, the waiting requests that
// stay to be answered, and the kept text that is forgotten.
#include "app/pchat/links/link_revocation.hpp"

#include <gtest/gtest.h>

#include "app/pchat/links/chat_links.hpp"
#include "core/crypto/pchat_link.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/pchat_requests.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/pchat/links/link_test_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

// Each test starts with one own link already made through the service, so both its row and its
// kept text exist before anything is revoked.
class LinkRevocationTest : public ::testing::Test, protected testing::LinkOwnerFixture {
 protected:
  LinkRevocationTest() {
    link = create_my_link(*service, core::link_kind::single, "Ana", [] { return 42u; }).value().url;
    token = core::parse_link_v1(link)->token;
  }
  // A request of its own requester (one waiting request per person is kept).
  void add_request(const std::string& chat_id, const Bytes& via_token, std::int64_t status) {
    // The requester's key is seeded from the first character of the chat id: '1' gives seed 49 and
    // '2' gives 50, two different people. Ids that begin alike would share a requester.
    core::ChatRequestRow request;
    request.chat_id = chat_id;
    request.requester_peer = core::pchat_samples::peer_of(core::pchat_samples::keypair(static_cast<std::uint8_t>(chat_id[0])));
    request.requester_name = "Bea";
    request.via = 2;
    request.via_token = via_token;
    request.node_items = core::encode_node_item_list({{"http://a", "addr", chat_id.substr(0, 1)}});
    ASSERT_TRUE(core::upsert_chat_request(*store, request).value());
    if (status != 0) {
      ASSERT_TRUE(core::set_chat_request_status(*store, chat_id, status));
    }
  }
  // Reads through the row without checking that it exists, which works because revoking marks the
  // row and never deletes it here.
  bool revoked() { return core::get_chat_link(*store, token).value()->revoked; }
  // Empty optional when the setting is gone, so the tests can tell a forgotten text from an empty
  // one.
  std::optional<std::string> kept_text() { return core::get_config(*store, link_url_key(token)).value(); }

  std::string link;
  Bytes token;
  p2p::testing::LogCapture log;
};

TEST_F(LinkRevocationTest, OnlyAnOwnLinkOrTheTokenOfARowNamesALink) {
  // Another person's link that carries this owner's inbox keys and the stored row's own token.
  // Only the signing key differs, so a match on the token alone must not be enough for a full
  // link.
  const auto theirs = core::sign_link_v1(core::pchat_samples::keypair(3),
                                         core::LinkInbox{service->current_inbox_keys()->inbox.address, 0, 0,
                                                         service->current_inbox_keys()->kem.public_key()},
                                         core::LinkTerms{"Bea", token, 1, 0});
  // After the foreign link come near misses of the token: one byte short (two hex digits cut), one
  // byte long, a well-formed token without a row, and no text at all.
  const std::vector<std::string> unknown = {core::format_chat_link(*theirs), hex_encode(token).substr(2),
                                            hex_encode(token) + "00", hex_encode(Bytes(16, 9)), ""};
  for (const auto& text : unknown) EXPECT_EQ(revoke_link(*service, text).error(), "No encuentro ese enlace.") << text;
  EXPECT_FALSE(revoked());

  // Blanks and line breaks around a pasted link are ignored.
  ASSERT_TRUE(revoke_link(*service, "  " + link + "\n"));
  EXPECT_TRUE(revoked());
  EXPECT_FALSE(kept_text()) << "the kept text is forgotten";
  // The token in capital hex digits names the same row as the link does.
  EXPECT_TRUE(revoke_link(*service, hex_encode_upper(token))) << "a second revocation succeeds too";
  EXPECT_TRUE(core::list_chat_links(*store).value().size() == 1) << "the row stays, revoked";
}

TEST_F(LinkRevocationTest, TheRequestsTheLinkBroughtStayToBeAnswered) {
  add_request(std::string(32, '1'), token, 0);
  add_request(std::string(32, '2'), token, 1);
  ASSERT_TRUE(revoke_link(*service, link));
  EXPECT_TRUE(revoked());
  const auto waiting = core::get_chat_request(*store, std::string(32, '1')).value();
  ASSERT_TRUE(waiting) << "the waiting request stays";
  EXPECT_EQ(waiting->status, 0);
  EXPECT_EQ(core::parse_node_item_list(waiting->node_items), (std::vector<core::NodeItem>{{"http://a", "addr", "1"}}))
      << "its items stay on the nodes with it";
  EXPECT_EQ(core::get_chat_request(*store, std::string(32, '2')).value()->status, 1);
}

TEST_F(LinkRevocationTest, AMarkThatCannotBeWrittenFailsAndOnlyThat) {
  // The trigger stops updates of chat_links alone and leaves the settings writable. If the text
  // were forgotten before the mark is written, the check of the kept text below would show it.
  ASSERT_TRUE(store->lock_writer()->exec(
      "CREATE TRIGGER no_revoke BEFORE UPDATE ON chat_links BEGIN SELECT RAISE(ABORT, 'read-only'); END"));
  EXPECT_EQ(revoke_link(*service, link).error(), "No se pudo revocar el enlace. Inténtalo de nuevo.");
  EXPECT_EQ(log.lines_with("[PCHAT] no se pudo revocar el enlace: ").size(), 1u);
  EXPECT_EQ(kept_text(), link) << "nothing else happened";

  // With the trigger gone the same link is revoked normally, so the failed try left nothing that
  // blocks another.
  ASSERT_TRUE(store->lock_writer()->exec("DROP TRIGGER no_revoke"));
  EXPECT_TRUE(revoke_link(*service, link));
  EXPECT_TRUE(revoked());
}

}  // namespace
}  // namespace corvetail::app::pchat
