/*
 * Applies one account record that withdraws a message to this device's store. A record without a
 * value changes nothing. When the store knows no sender for the message, it is only marked absent;
 * otherwise its media pieces are also offered for removal and the UI is told. The caller gets
 * kMessagesArea in that last case, nullopt when there is nothing to show, or an error text.
 */
#include "app/pchat/account/message_withdrawal_record.hpp"

#include <spdlog/spdlog.h>

#include "core/account_state/acct_values.hpp"
#include "core/messaging/message_withdrawal.hpp"
#include "core/messaging/withdrawn_media.hpp"
#include "core/store/messages_read.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kWithdrawalStoreError = "No se pudo leer o guardar el estado de la cuenta.";

tl::unexpected<std::string> withdrawal_store_error(const Error& error) {
  spdlog::warn("[ACCT] fallo del almacén: {}", error.message);
  return tl::unexpected(std::string(kWithdrawalStoreError));
}

}  // namespace

tl::expected<std::optional<std::string_view>, std::string> apply_message_withdrawal(
    PchatEnv& env, const std::filesystem::path& data_folder, std::string_view group_id, std::string_view message_id,
    const std::optional<Bytes>& value) {
  if (!value) return std::nullopt;
  auto store = env.host_store();
  auto sender = core::get_message_sender(*store, group_id, message_id);
  if (!sender) return withdrawal_store_error(sender.error());
  if (!*sender) {
    // The value is not decoded on this path, so an unreadable record gives no error while the
    // message is unknown here.
    if (auto marked = core::mark_message_absent(*store, group_id, message_id, env.host_now()); !marked) {
      return withdrawal_store_error(marked.error());
    }
    return std::nullopt;
  }
  auto withdrawn = core::decode_message_deleted(*value);
  if (!withdrawn) return tl::unexpected(std::string("registro ilegible"));
  // The pieces are read while the row still names them; a failed read leaves the media alone.
  std::vector<std::string> pieces;
  if (!withdrawn->media_cid.empty()) {
    auto listed = core::list_message_media_pieces(*store, group_id, message_id);
    if (!listed) return withdrawal_store_error(listed.error());
    pieces = std::move(*listed);
  }
  // A failed mark returns before any piece is removed or the UI is told.
  if (auto marked = core::mark_message_absent(*store, group_id, message_id, env.host_now()); !marked) {
    return withdrawal_store_error(marked.error());
  }
  (void)core::remove_unreferenced_media(*store, data_folder, pieces);
  env.host_notify_ui(pchat_ui::MessageDeleted{std::string(message_id), std::string(group_id), withdrawn->media_cid});
  return kMessagesArea;
}

}  // namespace corvetail::app::pchat
