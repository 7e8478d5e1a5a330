#include "app/pchat/account/apply/message_withdrawal_record.hpp"

#include "app/pchat/account/account_store_error.hpp"
#include "app/pchat/account/apply/apply_simple_records.hpp"
#include "app/pchat/pchat_ui_events.hpp"
#include "core/account_state/acct_values.hpp"
#include "core/messaging/message_withdrawal.hpp"
#include "core/store/message_conditions.hpp"
#include "core/store/messages_read.hpp"

namespace corvetail::app::pchat {

Result<std::optional<std::string>> apply_message_withdrawal(PchatEnv& env, std::string_view group_id,
                                                            std::string_view message_id,
                                                            const std::optional<Bytes>& value) {
  if (!value) return std::nullopt;
  auto store = env.host_store();
  auto sender = core::get_message_sender(*store, group_id, message_id);
  if (!sender) return account_store_failure(sender.error());
  if (!*sender) {
    if (auto marked = core::mark_message_absent(*store, group_id, message_id, env.host_now()); !marked) {
      return account_store_failure(marked.error());
    }
    return std::nullopt;
  }
  auto withdrawn = core::decode_message_deleted(*value);
  if (!withdrawn) return fail(std::string(kUnreadableRecord));
  auto held = core::get_message(*store, group_id, message_id);
  if (!held) return account_store_failure(held.error());
  const bool album_card = *held && (*held)->media_type == core::kAlbumMediaType;
  // The pieces are read while the row still names them; a failed read leaves the media alone.
  std::vector<std::string> pieces;
  if (!withdrawn->media_cid.empty()) {
    auto listed = core::list_message_media_pieces(*store, group_id, message_id);
    if (!listed) return account_store_failure(listed.error());
    pieces = std::move(*listed);
  }
  if (auto marked = core::mark_message_absent(*store, group_id, message_id, env.host_now()); !marked) {
    return account_store_failure(marked.error());
  }
  // The other device's withdrawal may not have reached the conversation; this one sends its own.
  if (album_card) env.host_resend_card_retraction(std::string(group_id), std::string(message_id));
  if (!pieces.empty()) env.host_remove_unreferenced_media(std::move(pieces));
  env.host_notify_ui(pchat_ui::MessageDeleted{std::string(message_id), std::string(group_id), withdrawn->media_cid});
  return std::string(kMessagesArea);
}

}  // namespace corvetail::app::pchat
