#include "app/pchat/account/foreign_marks.hpp"

#include <spdlog/spdlog.h>

#include "app/pchat/account/account_store_error.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/store/account_foreign.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {

Result<bool> is_foreign_key(PchatService& service, std::string_view key) {
  auto account = core::get_foreign_account(*service.env().host_store(), key);
  if (!account) return account_store_failure(account.error());
  if (!*account) return false;
  if (!(*account)->empty() && **account == hex_encode(service.env().host_own_peer_id())) return false;
  if (key.starts_with(core::acct_prefix::read) || key.starts_with(core::acct_prefix::group_key) ||
      key == core::acct_key::inbox_epoch) {
    return true;
  }
  // A key the replica already knows is the account's own despite its mark.
  return !service.account_replica().record(key).has_value();
}

void drop_foreign_mark(PchatService& service, std::string_view key) {
  if (auto dropped = core::acct_forget_foreign(*service.env().host_store(), key); !dropped) {
    spdlog::warn("[ACCT] no se pudo quitar la marca de otra cuenta: {}", dropped.error().message);
  }
}

}  // namespace corvetail::app::pchat
