/*
 * Compares the running account, as hex text, with the one recorded in the store and answers true
 * only after a switch was carried out. With no record, the vault's own media decides: no other
 * sender means the store is adopted, another sender is recorded as the previous account. A switch
 * then runs in a fixed order: reset the account state, drop the drafts, note the switch, and only
 * then record the new account.
 */
#include "app/pchat/account/account_switch.hpp"

#include <spdlog/spdlog.h>

#include "app/state/restore_status.hpp"
#include "core/account_state/acct_setting_numbers.hpp"
#include "core/store/account_foreign.hpp"
#include "core/store/account_replica_slot.hpp"
#include "core/store/composer_drafts.hpp"
#include "core/store/settings.hpp"
#include "core/store/vault_scan.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kAccountSetting = "acct:account";

bool save_switch_setting(core::SqliteStore& store, std::string_view key, std::string_view value) {
  if (auto saved = core::set_config(store, key, value); !saved) {
    spdlog::warn("[PCHAT] no se pudo guardar {}: {}", key, saved.error().message);
    return false;
  }
  return true;
}

}  // namespace

Result<bool> check_account_switch(core::SqliteStore& store, ByteView own_account, std::int64_t now_s) {
  const std::string account = hex_encode(own_account);
  auto recorded = core::get_config(store, kAccountSetting);
  const std::optional<std::string> held = recorded ? *recorded : std::nullopt;
  if (!held) {
    auto sender = core::get_vault_file_sender(store, own_account);
    if (!sender) {
      spdlog::warn("[ACCT] no se pudo mirar de qué cuenta es lo que hay en el almacén: {}", sender.error().message);
      return fail(std::string(core::kAcctBackupError));
    }
    if (!*sender) {
      (void)save_switch_setting(store, kAccountSetting, account);
      return false;
    }
    // Recording the other account first makes the switch repeatable. With no record, own account A
    // and media from B, the setting becomes B; if the reset below fails, the next call reads B,
    // sees it differs from A and starts the switch again without looking at the vault.
    const std::string other = hex_encode(**sender);
    spdlog::warn("[ACCT] base de antes del estado de cuenta con media propia de otra cuenta ({}…): es un cambio de cuenta",
                 other.substr(0, 12));
    // The marks below name the account the media came from.
    if (!save_switch_setting(store, kAccountSetting, other)) return fail(std::string(core::kAcctBackupError));
  } else if (*held == account) {
    return false;
  }
  spdlog::warn("[ACCT] el almacén cambió de cuenta: se descarta el estado de la anterior");
  if (auto reset = core::acct_reset(store); !reset) {
    spdlog::warn("[ACCT] no se pudo descartar el estado de la cuenta anterior: {}", reset.error().message);
    return fail(std::string(core::kAcctBackupError));
  }
  // What the previous account typed and never sent is its own alone.
  if (auto dropped = core::delete_all_composer_drafts(store); !dropped) {
    spdlog::warn("[ACCT] no se pudieron quitar los borradores de la cuenta anterior: {}", dropped.error().message);
    return fail(std::string(core::kAcctBackupError));
  }
  // The first value_or covers a failed read and the second an absent setting; both hand an empty
  // text to the parser.
  const auto root_seen = core::parse_acct_u64(core::get_config(store, "acct:root_seen").value_or(std::nullopt).value_or(""));
  (void)note_account_switch(store, now_s, account, root_seen);
  (void)save_switch_setting(store, kAccountSetting, account);
  (void)save_switch_setting(store, "acct:boot", "1");
  return true;
}

}  // namespace corvetail::app::pchat
