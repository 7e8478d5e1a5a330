/*
 * Marks the account as having unpublished changes by storing a fresh token.
 */
#include "core/store/account_dirty.hpp"

#include <spdlog/spdlog.h>

#include <atomic>

#include "core/store/settings.hpp"

namespace corvetail::core {
namespace {

// Starts at 0 in each process; across restarts only the time tells tokens apart.
std::atomic<std::uint64_t> acct_dirty_tokens_made{0};

}  // namespace

std::string make_acct_dirty_token(std::int64_t now_s) {
  // fetch_add returns the old value: two first calls with 50 give "50-0" and "50-1".
  return std::to_string(now_s) + "-" + std::to_string(acct_dirty_tokens_made.fetch_add(1));
}

void mark_account_dirty(SqliteStore& store, std::int64_t now_s) {
  if (auto done = set_config(store, kAcctDirtySetting, make_acct_dirty_token(now_s)); !done) {
    spdlog::warn("[ACCT] no se pudo anotar que hay cambios sin publicar: {}", done.error().message);
  }
}

}  // namespace corvetail::core
