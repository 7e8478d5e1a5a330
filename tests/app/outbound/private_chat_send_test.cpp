// The send path of a private chat made in this run: the process's list of its private chats says
// what the chat is, so the message leaves sealed for the chat and waits in the live outbox without
// the store being asked whether the id names a private chat.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/downloads/download_parts.hpp"
#include "app/outbound/live_send.hpp"
#include "app/outbound/own_seal_hooks.hpp"
#include "app/pchat/service/chat_lifecycle.hpp"
#include "app/pchat/service/pchat_registry.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/messaging/group_send.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

using core::testing::keypair_from_seed;
using core::testing::peer_id_of;

constexpr std::string_view kRowTest = "SELECT 1 FROM direct_chats WHERE chat_id = ?1";

/// Every statement the store's readers run, as written.
class ReaderStatements {
 public:
  explicit ReaderStatements(core::SqliteStore& store) : store_(store) { trace(SQLITE_TRACE_STMT); }
  ~ReaderStatements() { trace(0); }
  bool ran(std::string_view sql) {
    std::lock_guard lock(mutex_);
    return std::ranges::find(seen_, sql) != seen_.end();
  }

 private:
  void trace(unsigned mask) {
    // Held together, the guards are every reader of the pool once.
    std::vector<core::ReadGuard> readers;
    for (std::size_t i = 0; i < store_.reader_count(); ++i) readers.push_back(store_.acquire_read_connection());
    for (const auto& reader : readers) {
      sqlite3_trace_v2(reader->raw(), mask, mask == 0 ? nullptr : &ReaderStatements::note, this);
    }
  }
  static int note(unsigned, void* self, void*, void* sql) {
    auto* statements = static_cast<ReaderStatements*>(self);
    std::lock_guard lock(statements->mutex_);
    statements->seen_.emplace_back(static_cast<const char*>(sql));
    return 0;
  }
  core::SqliteStore& store_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST(PrivateChatSend, AChatMadeInThisRunLeavesAsPrivateWithoutTheStoresRowTest) {
  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store = core::open_store(folder.path() / "db").value();
  const p2p::Keypair ana = keypair_from_seed(61);
  const core::PchatSecret secret = core::pchat_identity_secret(ana);
  auto [commands, queued] = p2p::channel<SwarmCommand>(8);
  AppState state(commands, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts);
  state.store_cell->set(store);

  // Start-up: the process's list, read from the store, is what the send path asks first.
  const auto registry = pchat::load_direct_chat_ids(*store, secret);
  state.private_chat_ids->set(registry);

  pchat::NewDirectChat chat;
  chat.peer = peer_id_of(keypair_from_seed(62));
  chat.name = "Beto";
  chat.chat_id.fill(0x5a);
  chat.chat_key.fill(0x33);
  chat.state = core::kDirectChatActive;
  chat.created_by_me = true;
  auto made = pchat::ensure_direct_chat(*store, secret, chat, 1'790'000'000);
  ASSERT_TRUE(made && made->created);
  const std::string chat_id = hex_encode(chat.chat_id);
  // A chat made in this run joins the list, as its creation does with the installed one.
  registry->register_direct_chat_id(chat_id);

  ReaderStatements statements(*store);
  const Bytes own = peer_id_of(ana);
  const core::ChatMessage draft = core::compose_text_message({chat_id, "hola", ""}, own, "Ana", 1'790'000'010);
  auto outgoing = core::seal_for_group(*store, ana, draft, own_seal_hooks(state, own));
  ASSERT_TRUE(outgoing) << core::seal_refusal_text(outgoing.error());
  EXPECT_EQ(outgoing->sealed.sender_peer_id, made->row.my_pseudo) << "sent under the chat's pseudonym";
  EXPECT_TRUE(outgoing->sealed.text.empty());
  EXPECT_FALSE(outgoing->sealed.enc_body.empty());

  publish_live_send(state, chat_id, draft.id, outgoing->envelope);
  auto command = queued.try_recv();
  ASSERT_TRUE(command);
  const auto* live = std::get_if<command::PublishLive>(&command->value);
  ASSERT_NE(live, nullptr) << "a private chat's send waits in the live outbox";
  EXPECT_EQ(live->send_id, draft.id);
  EXPECT_EQ(live->audience, LiveAudience::PrivateChat) << "bounded as a chat's";

  EXPECT_FALSE(statements.ran(kRowTest)) << "the store was asked what the process already knew";
}

}  // namespace
}  // namespace corvetail::app
