/*
 * Builds the account state key of a withdrawn message, checks that it can be carried, and stores
 * the media id under it.
 */
#include "app/media_delete/retired_message_note.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/account_state/acct_keys.hpp"
#include "core/account_state/acct_values.hpp"

namespace corvetail::app {
namespace {

constexpr std::size_t kRetiredKeyMaxBytes = 256;

// Bytes of 128 and over fail whether char is signed (they are negative, below 33) or unsigned
// (above 126).
bool carried_retired_key(const std::string& key) {
  return !key.empty() && key.size() <= kRetiredKeyMaxBytes &&
         std::ranges::all_of(key, [](char c) { return c >= 33 && c <= 126; });
}

}  // namespace

void note_retired_message(core::AccountReplicaSlot& replica, const std::string& group_id,
                          const std::string& message_id, const std::string& media_cid) {
  const std::string key = core::msgdel_key(group_id, message_id);
  // The whole key is measured, so its prefix counts towards the limit too.
  if (!carried_retired_key(key)) return;
  auto written = replica.put_if_changed(key, core::encode_message_deleted({media_cid}));
  if (!written) spdlog::warn("[ACCT] no se pudo anotar un mensaje retirado: {}", written.error().message);
}

}  // namespace corvetail::app
