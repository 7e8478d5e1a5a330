#include "core/store/foreign_claims.hpp"

#include <spdlog/spdlog.h>

#include "core/store/account_foreign.hpp"

namespace corvetail::core {

void claim_foreign_keys(SqliteStore& store, std::span<const std::string> keys) {
  // The claim is one transaction: a failed attempt claimed nothing, so the next starts afresh.
  for (int attempt = 1; attempt <= kForeignClaimAttempts; ++attempt) {
    auto claimed = acct_claim(store, keys);
    if (claimed) {
      if (*claimed > 0) spdlog::info("[ACCT] {} clave(s) que eran de otra cuenta pasan a ésta por un gesto", *claimed);
      return;
    }
    spdlog::warn("[ACCT] no se pudo quitar la marca de otra cuenta: {}", claimed.error().message);
  }
}

void claim_foreign_key(SqliteStore& store, std::string key) {
  const std::string keys[] = {std::move(key)};
  claim_foreign_keys(store, keys);
}

}  // namespace corvetail::core
