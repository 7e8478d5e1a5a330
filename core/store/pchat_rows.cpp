/*
 * Turns query rows into records by column position, not by name. Each reader fills a fresh record
 * through RequiredColumns and ends with finish, which yields either the record or the failure. The
 * positions follow the column lists declared beside the records, so a column added, removed or
 * moved there must be changed here as well, or values land in the wrong fields.
 */
#include "core/store/pchat_rows.hpp"

#include "core/store/required_columns.hpp"

namespace corvetail::core {

Result<DirectChatRow> read_direct_chat_row(const Statement& row) {
  DirectChatRow chat;
  RequiredColumns required(row);
  required.text(0, chat.chat_id)
      .blob(1, chat.peer)
      .blob(2, chat.peer_pseudo)
      .blob(3, chat.my_pseudo)
      .text(4, chat.name)
      .integer(5, chat.state)
      .integer(6, chat.via)
      .text(7, chat.via_group_id)
      .text(8, chat.via_group_name)
      .flag(9, chat.verified)
      .integer(10, chat.key_version)
      .integer(11, chat.created_at)
      .flag(12, chat.created_by_me);
  // The record is moved away here, so all columns must have been read before this call.
  return required.finish(std::move(chat));
}

Result<ChatRequestRow> read_chat_request_row(const Statement& row) {
  ChatRequestRow request;
  RequiredColumns required(row);
  // These 17 positions also match the order in which the request upsert binds its values.
  required.text(0, request.chat_id)
      .blob(1, request.requester_peer)
      .text(2, request.requester_name)
      .blob(3, request.requester_pseudo)
      .blob(4, request.chat_key)
      .integer(5, request.key_version)
      .integer(6, request.via)
      .text(7, request.via_group_id)
      .text(8, request.via_group_name)
      .blob(9, request.via_token)
      .integer(10, request.preview_kind)
      .text(11, request.preview_text)
      .blob(12, request.preview_thumb)
      .integer(13, request.created_at)
      .integer(14, request.received_at)
      .integer(15, request.status)
      .text(16, request.node_items);
  return required.finish(std::move(request));
}

Result<ChatLinkRow> read_chat_link_row(const Statement& row) {
  ChatLinkRow link;
  RequiredColumns required(row);
  required.blob(0, link.token)
      .integer(1, link.n)
      .integer(2, link.kind)
      .integer(3, link.created_at)
      .integer(4, link.expires_at)
      .flag(5, link.used)
      .flag(6, link.revoked);
  return required.finish(std::move(link));
}

Result<PchatOutboxRow> read_pchat_outbox_row(const Statement& row) {
  PchatOutboxRow item;
  RequiredColumns required(row);
  // acked is handed on as the stored text without being parsed; a newly queued item holds an empty
  // list, '[]'.
  required.integer(0, item.id)
      .integer(1, item.kind)
      .text(2, item.addr)
      .blob(3, item.blob)
      .integer(4, item.created_at)
      .integer(5, item.attempts)
      .integer(6, item.next_try_at)
      .text(7, item.acked);
  return required.finish(std::move(item));
}

Result<BlockedPeerRow> read_blocked_peer_row(const Statement& row) {
  BlockedPeerRow blocked;
  RequiredColumns required(row);
  // Expects a query that selects kBlockedPeerColumns, in that order.
  required.blob(0, blocked.peer).text(1, blocked.name).integer(2, blocked.blocked_at);
  return required.finish(std::move(blocked));
}

}  // namespace corvetail::core
