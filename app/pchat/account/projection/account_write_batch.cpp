/*
 * Ties a thread's write batch to a scope: the constructor opens it, and either commit stores the
 * collected rows or the destructor discards them along with the replica's memory.
 */
#include "app/pchat/account/projection/account_write_batch.hpp"

#include <spdlog/spdlog.h>

#include "core/store/account_dirty.hpp"
#include "core/store/account_records.hpp"
#include "core/store/account_write_batch.hpp"

namespace corvetail::app::pchat {

AcctBatchGuard::AcctBatchGuard(core::AccountReplicaSlot& replica) : replica_(replica) { core::acct_batch_begin(); }

AcctBatchGuard::~AcctBatchGuard() {
  if (!core::acct_batch_open()) return;
  if (!core::acct_batch_close().empty()) replica_.drop();
}

Result<void> AcctBatchGuard::commit(core::SqliteStore& store, std::int64_t now_s) {
  // Closing comes before the steps that can fail, so after a failed save the destructor finds no
  // open batch and returns early.
  const auto rows = core::acct_batch_close();
  if (rows.empty()) return {};
  auto lamport = replica_.lamport();
  if (!lamport) {
    replica_.drop();
    return tl::unexpected(lamport.error());
  }
  const std::vector<core::SettingPair> settings = {{"acct:lamport", std::to_string(*lamport)},
                                                   {std::string(core::kAcctDirtySetting), core::make_acct_dirty_token(now_s)}};
  // Rows and both settings travel in one call, so the stored counter matches the stored rows.
  if (auto saved = core::acct_save(store, rows, settings, false); !saved) {
    spdlog::warn("[ACCT] no se pudo guardar una tanda de cambios del estado: {}", saved.error().message);
    replica_.drop();
    return fail(std::string(core::kAcctBackupError));
  }
  return {};
}

}  // namespace corvetail::app::pchat
