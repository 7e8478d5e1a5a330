#include "app/pchat/account/foreign_claims.hpp"

#include <spdlog/spdlog.h>

#include "core/store/account_foreign.hpp"

namespace corvetail::app::pchat {

void claim_foreign_keys(core::SqliteStore& store, std::span<const std::string> keys) {
  auto claimed = core::acct_claim(store, keys);
  if (!claimed) {
    spdlog::warn("[ACCT] no se pudo quitar la marca de otra cuenta: {}", claimed.error().message);
  } else if (*claimed > 0) {
    spdlog::info("[ACCT] {} clave(s) que eran de otra cuenta pasan a ésta por un gesto", *claimed);
  }
}

void claim_foreign_key(core::SqliteStore& store, std::string key) {
  const std::string keys[] = {std::move(key)};
  claim_foreign_keys(store, keys);
}

}  // namespace corvetail::app::pchat
