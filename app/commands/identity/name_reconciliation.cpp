#include "app/commands/identity/name_reconciliation.hpp"

#include <spdlog/spdlog.h>

#include "app/commands/identity/account_name.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

constexpr const char* kNameBaseKey = "acct:name_base";
constexpr const char* kNameSeenKey = "acct:name_seen";

std::optional<std::string> read_setting(core::SqliteStore& store, const char* key) {
  auto value = core::get_config(store, key);
  if (!value) {
    spdlog::warn("[ACCT] no se pudo leer {}: {}", key, value.error().message);
    return std::nullopt;
  }
  return *value;
}

bool is_users_own(const std::string& name) {
  return !name.starts_with("anon_") && !trim_white_space(name).empty();
}

struct Outcome {
  std::string base;
  std::optional<std::string> seen;
};

void remember(core::SqliteStore& store, const std::optional<std::string>& base, const std::optional<std::string>& seen,
              const Outcome& outcome) {
  if (base != outcome.base) (void)core::set_config(store, kNameBaseKey, outcome.base);
  if (!outcome.seen) {
    if (seen) (void)core::delete_config(store, kNameSeenKey);
  } else if (seen != outcome.seen) {
    (void)core::set_config(store, kNameSeenKey, *outcome.seen);
  }
}

}  // namespace

bool reconcile_profile_name(const AppState& state, core::SqliteStore& store) {
  const std::string local = state.account->display_name();
  const auto account = read_account_name(store);
  const auto base = read_setting(store, kNameBaseKey);
  const auto seen = read_setting(store, kNameSeenKey);

  const bool publish = is_users_own(local) && (base ? *base != local : !account);
  const bool adopt = !publish && account && *account != local && (!base || !seen || *account != *seen);

  Outcome outcome{local, account};
  if (publish) {
    if (auto put = put_account_name_if_changed(store, local); !put) {
      spdlog::warn("[ACCT] no se pudo anotar el nombre: {}", put.error().message);
      return false;
    }
    outcome.seen = local;
  } else if (adopt) {
    if (auto saved = state.account->save_display_name(*account); !saved) {
      spdlog::warn("[ACCT] no se pudo adoptar el nombre de la cuenta: {}", saved.error().message);
      return false;
    }
    spdlog::info("[ACCT] el nombre del perfil se toma del que dice la cuenta");
    outcome.base = *account;
  }
  remember(store, base, seen, outcome);
  return adopt;
}

}  // namespace corvetail::app
