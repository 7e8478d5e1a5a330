#pragma once
// Rows of the private-chat tables as records, one field per column in column order, with the
// column lists that every query of those tables selects and the readers of such rows.
//
// Readers are strict: a column of another storage class, or NULL, fails the row, and a failed
// row fails the whole query.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/sqlite/statement.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// One private chat. `state`: 1 not active yet, 2 active, 3 blocked.
struct DirectChatRow {
  std::string chat_id;
  Bytes peer;
  Bytes peer_pseudo;
  Bytes my_pseudo;
  std::string name;
  std::int64_t state = 1;
  std::int64_t via = 1;
  std::string via_group_id;
  std::string via_group_name;
  bool verified = false;
  std::uint32_t key_version = 1;
  std::int64_t created_at = 0;
  bool created_by_me = false;

  bool operator==(const DirectChatRow&) const = default;
};

/// One received chat request. `status`: 0 pending, 1 accepted, 2 blocked.
struct ChatRequestRow {
  std::string chat_id;
  Bytes requester_peer;
  std::string requester_name;
  Bytes requester_pseudo;
  Bytes chat_key;
  std::uint32_t key_version = 1;
  std::int64_t via = 1;
  std::string via_group_id;
  std::string via_group_name;
  Bytes via_token;
  std::int64_t preview_kind = 0;
  std::string preview_text;
  Bytes preview_thumb;
  std::int64_t created_at = 0;
  std::int64_t received_at = 0;
  std::int64_t status = 0;
  std::string node_items = "[]";

  bool operator==(const ChatRequestRow&) const = default;
};

/// One of the account's own chat links. `kind` 2 may be used any number of times.
struct ChatLinkRow {
  Bytes token;
  std::uint32_t n = 0;
  std::int64_t kind = 1;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;  // 0 never expires
  bool used = false;
  bool revoked = false;

  bool operator==(const ChatLinkRow&) const = default;
};

/// One sealed item waiting for delivery to an inbox.
struct PchatOutboxRow {
  std::int64_t id = 0;
  std::int64_t kind = 1;
  std::string addr;
  Bytes blob;
  std::int64_t created_at = 0;
  std::int64_t attempts = 0;
  std::int64_t next_try_at = 0;
  std::string acked = "[]";

  bool operator==(const PchatOutboxRow&) const = default;
};

/// One blocked person.
struct BlockedPeerRow {
  Bytes peer;
  std::string name;
  std::int64_t blocked_at = 0;

  bool operator==(const BlockedPeerRow&) const = default;
};

/// Status of a request nobody has answered yet.
inline constexpr std::int64_t kChatRequestPending = 0;
/// Statuses of an answered request.
inline constexpr std::int64_t kChatRequestAccepted = 1;
inline constexpr std::int64_t kChatRequestBlocked = 2;
/// State of a chat the user asked for while the answer is awaited, of an accepted chat, and of
/// a blocked one.
inline constexpr std::int64_t kDirectChatWaiting = 1;
inline constexpr std::int64_t kDirectChatActive = 2;
inline constexpr std::int64_t kDirectChatBlocked = 3;
/// How a chat or request began through someone's chat link (1: a shared group).
inline constexpr std::int64_t kChatViaLink = 2;
/// Kind of a chat link that may be used once.
inline constexpr std::int64_t kChatLinkSingleUse = 1;
/// Kind of a chat link that may be used any number of times.
inline constexpr std::int64_t kChatLinkReusable = 2;

inline constexpr std::string_view kDirectChatColumns =
    "chat_id, peer, peer_pseudo, my_pseudo, name, state, via, via_group_id, via_group_name, verified, "
    "key_version, created_at, created_by_me";
inline constexpr std::string_view kChatRequestColumns =
    "chat_id, requester_peer, requester_name, requester_pseudo, chat_key, key_version, via, via_group_id, "
    "via_group_name, via_token, preview_kind, preview_text, preview_thumb, created_at, received_at, status, "
    "node_items";
inline constexpr std::string_view kChatLinkColumns = "token, n, kind, created_at, expires_at, used, revoked";
inline constexpr std::string_view kPchatOutboxColumns =
    "id, kind, addr, blob, created_at, attempts, next_try_at, acked";
inline constexpr std::string_view kBlockedPeerColumns = "peer, name, blocked_at";

Result<DirectChatRow> read_direct_chat_row(const Statement& row);
Result<ChatRequestRow> read_chat_request_row(const Statement& row);
Result<ChatLinkRow> read_chat_link_row(const Statement& row);
Result<PchatOutboxRow> read_pchat_outbox_row(const Statement& row);
Result<BlockedPeerRow> read_blocked_peer_row(const Statement& row);

}  // namespace corvetail::core
