// The process's private-chat registry: built from the store, the first one installed stays,
// pseudonyms do not depend on the case of the id, and the private-chat test falls back to the
// store for what the registry does not list; a chat made here is listed at once.
#include "app/pchat/service/pchat_registry.hpp"

#include <gtest/gtest.h>

#include "app/pchat/service/chat_lifecycle.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::pchat {
namespace {

// Lower case on purpose: the tests write the same id in capitals to show where case matters.
constexpr std::string_view kStoredChat = "00112233445566778899aabbccddeeff";

// Rows made here go straight into the store, past ensure_direct_chat, so the registry is not told
// of them.
core::DirectChatRow stored_chat(std::string id) {
  core::DirectChatRow chat;
  chat.chat_id = std::move(id);
  chat.peer = Bytes(38, 7);
  chat.name = "Ana";
  return chat;
}

TEST(PchatRegistryTest, TheRegistryListsTheStoredChatsAndTheStoreAnswersForTheRest) {
  corvetail::testing::TempFolder folder;
  auto store = core::open_store(folder.path() / "db").value();
  ASSERT_TRUE(core::insert_direct_chat(*store, stored_chat(std::string(kStoredChat))));
  const auto secret = core::pchat_identity_secret(p2p::Keypair::generate_ed25519());
  auto registry = load_direct_chat_ids(*store, secret);
  EXPECT_TRUE(registry->lists(kStoredChat));
  EXPECT_FALSE(registry->lists("00112233445566778899AABBCCDDEEFF")) << "byte for byte";

  // Installed for the whole process and not undone at the end of the test. The check below needs a
  // process where no other registry was installed before.
  install_pchat_global(registry);
  install_pchat_global(std::make_shared<PchatRegistry>(std::unordered_set<std::string>{}, secret));
  EXPECT_EQ(pchat_global(), registry) << "the first registry stays";

  // In the registry but not in the store, so a yes can only come from the registry.
  registry->register_direct_chat_id("ffeeddccbbaa99887766554433221100");
  EXPECT_TRUE(*is_private_chat(*store, "ffeeddccbbaa99887766554433221100")) << "listed, not stored";
  const std::string later = "0123456789abcdef0123456789abcdef";
  EXPECT_FALSE(*is_private_chat(*store, later));
  // The reverse case: the row is stored after the registry was loaded, and the answer changes from
  // no to yes without a reload.
  ASSERT_TRUE(core::insert_direct_chat(*store, stored_chat(later)));
  EXPECT_TRUE(*is_private_chat(*store, later)) << "stored after the start: the store answers";

  NewDirectChat made;
  made.peer = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()).to_bytes();
  made.chat_id.fill(0x5e);
  // The registry is not passed in. The new id reaches it through the process-wide one, which is
  // why it had to be installed above.
  ASSERT_TRUE(ensure_direct_chat(*store, secret, made, 1'700'000'000));
  EXPECT_TRUE(registry->lists(hex_encode(made.chat_id))) << "a chat made here is listed at once";
}

TEST(PchatRegistryTest, APseudonymComesFromThirtyTwoHexDigitsOfEitherCase) {
  // Built with an empty list: deriving a pseudonym does not need the chat to be listed.
  const PchatRegistry registry({}, core::pchat_identity_secret(p2p::Keypair::generate_ed25519()));
  const auto lower = registry.derive_chat_pseudonym(kStoredChat);
  const auto upper = registry.derive_chat_pseudonym("00112233445566778899AABBCCDDEEFF");
  ASSERT_TRUE(lower && upper);
  // Both spellings decode to the same bytes, unlike in lists(), which compares the text.
  EXPECT_EQ(lower->peer_id, upper->peer_id);
  // In turn 31 digits, 34 digits, 32 characters with one that is not hex, and nothing at all.
  for (const char* refused : {"00112233445566778899aabbccddeef", "00112233445566778899aabbccddeeff00",
                              "g0112233445566778899aabbccddeeff", ""}) {
    EXPECT_FALSE(registry.derive_chat_pseudonym(refused)) << refused;
  }
}

}  // namespace
}  // namespace corvetail::app::pchat
