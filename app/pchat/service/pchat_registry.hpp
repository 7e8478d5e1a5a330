#pragma once
// PchatRegistry: what the whole process knows of its private chats, installed once at start-up
// before anything asks: the ids of the account's private chats and the identity secret every
// chat pseudonym comes from. Ids are only ever added, when a chat is created; the store stays
// the fallback of the private-chat test for whatever the set does not hold.
//
//   install_pchat_global(load_direct_chat_ids(*store, core::pchat_identity_secret(identity)));
//   auto pseudonym = pchat_global()->derive_chat_pseudonym(chat_id);
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "app/state/private_chat_ids.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::pchat {

class PchatRegistry final : public PrivateChatIds {
 public:
  PchatRegistry(std::unordered_set<std::string> chat_ids, core::PchatSecret identity_secret)
      : chat_ids_(std::move(chat_ids)), identity_secret_(identity_secret) {}

  void register_direct_chat_id(std::string chat_id);
  /// Byte for byte: an id is listed in the form `direct_chats` stores it.
  bool lists(std::string_view chat_id) const override;
  /// The user's key pair in that chat; none unless the id is 32 hexadecimal digits (either
  /// case: both forms of one id give one pseudonym).
  std::optional<core::ChatPseudonym> derive_chat_pseudonym(std::string_view chat_id) const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_set<std::string> chat_ids_;
  core::PchatSecret identity_secret_;
};

/// The registry over the ids `direct_chats` holds; an unreadable list is warned and starts
/// empty (the store still answers the private-chat test).
std::shared_ptr<PchatRegistry> load_direct_chat_ids(core::SqliteStore& store, const core::PchatSecret& identity_secret);
/// Installs the process's registry; a second one is dropped and the first kept.
void install_pchat_global(std::shared_ptr<PchatRegistry> registry);
/// None before start-up installed it.
std::shared_ptr<PchatRegistry> pchat_global();

/// Whether `id` names a private chat: the installed registry lists it, or `direct_chats` has it.
Result<bool> is_private_chat(core::SqliteStore& store, std::string_view id);

}  // namespace corvetail::app::pchat
