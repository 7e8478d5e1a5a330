/*
 * Carries two settings in both directions between the local config and the account replica. The
 * projecting functions skip keys marked foreign and write the local value into the replica. In the
 * other direction apply_account_setting decodes the account's value and hands it to
 * raise_inbox_epoch or set_request_switch, which save it in the config first and signal the change
 * afterwards.
 */
#include "app/pchat/account/records/account_settings_sync.hpp"

#include <spdlog/spdlog.h>

#include "app/pchat/account/account_store_error.hpp"
#include "app/pchat/account/foreign_marks.hpp"
#include "app/pchat/links/chat_settings.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/store/account_changes.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kEpochSetting = "pchat:epoch";

// The account's epoch: 8 bytes whose upper 4 are 0; anything else is none.
std::optional<std::uint32_t> account_epoch_of(const Bytes& value) {
  // The size test comes first, so the indexing stays inside the value. The bytes 0 0 0 0 0 0 1 2
  // give 1 << 8 | 2, which is 258.
  if (value.size() != 8 || value[0] != 0 || value[1] != 0 || value[2] != 0 || value[3] != 0) return std::nullopt;
  return static_cast<std::uint32_t>(value[4]) << 24 | static_cast<std::uint32_t>(value[5]) << 16 |
         static_cast<std::uint32_t>(value[6]) << 8 | value[7];
}

// The settings changed: the contact slots' loop looks again.
void signal_settings(PchatService& service, ApplyNotes& notes) {
  service.contacts_wake().notify();
  notes.settings_changed = true;
}

}  // namespace

Result<bool> project_request_switch(PchatService& service) {
  auto foreign = is_foreign_key(service, core::acct_key::allow_from_groups);
  if (!foreign) return tl::unexpected(foreign.error());
  if (*foreign) return false;
  auto setting = service.config_get(kAllowFromGroupsKey);
  if (!setting) return false;
  return service.account_replica().put_if_changed(core::acct_key::allow_from_groups,
                                                  core::allow_from_groups_value(*setting));
}

Result<bool> project_inbox_epoch(PchatService& service) {
  auto foreign = is_foreign_key(service, core::acct_key::inbox_epoch);
  if (!foreign) return tl::unexpected(foreign.error());
  if (*foreign) return false;
  const std::uint32_t local = service.load_inbox_epoch();
  std::optional<std::uint32_t> account;
  if (auto value = service.account_replica().value(core::acct_key::inbox_epoch)) account = account_epoch_of(*value);
  // An account value that could not be decoded leaves `account` empty, so a nonzero local epoch
  // replaces it. With a local epoch of 5, an account at 5 or 7 stops here and one at 4 is
  // overwritten.
  if (local == 0 || (account && *account >= local)) return false;
  if (auto written = service.account_replica().write(core::acct_key::inbox_epoch, core::encode_counter_value(local));
      !written) {
    return tl::unexpected(written.error());
  }
  return true;
}

Result<void> apply_account_setting(PchatService& service, std::string_view key, const std::optional<Bytes>& value,
                                   ApplyNotes& notes) {
  // No value means nothing to apply: the local setting keeps what it has and is not reset to a
  // default.
  if (!value) return {};
  if (key == core::acct_key::inbox_epoch) {
    auto epoch = account_epoch_of(*value);
    if (!epoch) {
      spdlog::warn("[ACCT] la época de la bandeja de la cuenta no se puede leer y se ignora");
      return {};
    }
    if (auto raised = raise_inbox_epoch(service, *epoch, notes); !raised) return tl::unexpected(raised.error());
    return {};
  }
  // Whatever key is not the inbox epoch is treated as the request switch from here on, so callers
  // must pass one of these two keys.
  if (value->size() != 1 || ((*value)[0] != '1' && (*value)[0] != '0')) {
    spdlog::warn("[ACCT] el interruptor de la cuenta no se puede leer y se ignora");
    return {};
  }
  if (auto set = set_request_switch(service, (*value)[0] == '1', notes); !set) return tl::unexpected(set.error());
  return {};
}

Result<bool> raise_inbox_epoch(PchatService& service, std::uint32_t epoch, ApplyNotes& notes) {
  const std::uint32_t local = service.load_inbox_epoch();
  if (local < epoch) {
    // A failed save returns before the notes and wakes below, so no loop restarts for an epoch
    // that was not stored.
    if (!service.config_set(kEpochSetting, std::to_string(epoch))) return fail("No se pudo guardar la época de la bandeja.");
    spdlog::info("[ACCT] la época de la bandeja sube a {} desde la cuenta", epoch);
    signal_settings(service, notes);
    // The inbox poll and the account-state loop start over on the new epoch's keys.
    ++service.poll_requests();
    service.inbox_poll_wake().notify();
    return true;
  }
  if (epoch < local) {
    // This device is ahead: its epoch goes to the account.
    const std::string keys[] = {std::string(core::acct_key::inbox_epoch)};
    // Just the key is queued, without a value. Equal epochs match neither branch and queue
    // nothing.
    if (auto queued = core::note_acct_change(*service.env().host_store(), keys); !queued) {
      return account_store_failure(queued.error());
    }
  }
  return false;
}

Result<bool> set_request_switch(PchatService& service, bool allowed, ApplyNotes& notes) {
  const auto current = service.config_get(kAllowFromGroupsKey);
  // A missing setting counts as allowed, and so does any text but "0". Applying '1' where nothing
  // is stored therefore returns false and writes nothing.
  const bool allowed_here = !current || *current != "0";
  if (allowed_here == allowed) return false;
  if (!service.config_set(kAllowFromGroupsKey, allowed ? "1" : "0")) return fail("No se pudo guardar el ajuste.");
  signal_settings(service, notes);
  return true;
}

}  // namespace corvetail::app::pchat
