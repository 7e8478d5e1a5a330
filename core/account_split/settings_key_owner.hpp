#pragma once
// Who a settings row of a mixed database belongs to, read from its key alone, and the owner
// mask that follows from the classification's maps. Keys are compared byte for byte.
#include <string>
#include <string_view>

#include "core/account_split/split_model.hpp"

namespace corvetail::core {

struct SettingsKeyClass {
  enum class Kind {
    FirstAccount,
    RestoreAccount,
    InUseAccount,
    StateSetting,
    Conversation,
    VaultFile,
    VaultAlbum,
    LiveAlbumKey,
    ChatLink,
    ChatRequest,
    DiscardedProposal,
    Device,
    Unclaimed,
  };
  Kind kind;
  std::string id;      // the id cut from the key (or the account-state key of StateSetting)
  std::string second;  // LiveAlbumKey only: the part after the first ":"

  bool operator==(const SettingsKeyClass&) const = default;
};

SettingsKeyClass settings_key_class(std::string_view key);

/// The owner mask of a settings key under the classification.
AccountMask config_key_mask(const SplitClassification& split, std::string_view key);

/// The owner mask of an account-state key: the account `foreign_keys` names for it (bit 63 when
/// that is empty or not listed), else bit 0; plus bit 0 when the key is live.
AccountMask state_key_mask(const SplitClassification& split, std::string_view key);

}  // namespace corvetail::core
