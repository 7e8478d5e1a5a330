#pragma once
// Records of private chats and of the identity as the interface shows them: received requests,
// people of a group, the user's own chat links, the preview of a link, the QR code, the safety
// number, the settings, the outcome of a request and the identity status.
#include <cstdint>
#include <string>
#include <vector>

#include "app/records/json_writer.hpp"
#include "core/store/pchat_rows.hpp"

namespace corvetail::app {

/// One received chat request as the request list shows it.
struct ChatRequestSummary {
  std::string id;
  std::string peer_id;
  std::string name;
  std::string via;
  std::string via_group_name;
  std::int64_t created_at = 0;   // when the requester created it
  std::int64_t received_at = 0;  // when this node received it
  std::string preview_kind;
  std::string preview_text;
  std::string preview_thumb_b64;  // standard Base64 with padding; empty without a thumbnail
};

/// The stored request as the interface lists it: its words, the requester's peer id text (empty
/// when the bytes are no peer id) and the thumbnail in Base64.
ChatRequestSummary chat_request_summary(const core::ChatRequestRow& row);

/// A member of a group offered for a private chat.
struct GroupPerson {
  std::string peer_id;
  std::string name;
  bool has_chat = false;
  bool blocked = false;
};

/// Someone the user blocked, as the block list shows them.
struct BlockedPerson {
  std::string peer_id;  // empty when the stored bytes are no peer id
  std::string name;
  std::int64_t blocked_at = 0;
};

/// One of the user's own chat links.
struct ChatLinkInfo {
  std::string url;
  std::string kind;  // "single" or "permanent"
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  bool used = false;
  /// Who asked through the link and was accepted (the chat's name), newest first; empty where
  /// this device holds no such request (a link made new, or used on another device).
  std::vector<std::string> used_by;
  /// Who asked through the link and still waits for an answer (the name the request carries),
  /// newest first: a single-use link so asked is taken already, though not used yet.
  std::vector<std::string> asked_by;
  /// The user copied or shared the link on this device: a single-use one went to someone, so
  /// the next person gets another.
  bool given = false;
};

/// What a chat link says before the user acts on it.
struct ChatLinkPreview {
  bool valid = false;
  std::string reason;  // "" when valid, else "expired", "bad_signature", "bad_format" or "self"
  std::string peer_id;
  std::string name;
  std::string kind;  // "single", "permanent" or ""
  std::int64_t expires_at = 0;  // 0 for none
  std::string existing_chat_id;
};

struct PchatSettings {
  bool allow_from_groups = false;
  std::uint32_t inbox_epoch = 0;
  std::uint32_t nodes_with_inbox = 0;
};

struct QrSvg {
  std::uint32_t size = 0;
  std::string path;  // SVG path data that draws the code
};

struct SafetyNumberInfo {
  std::vector<std::string> groups;  // five texts of five digits
  bool verified = false;
};

/// The outcome of sending a chat request.
struct PchatRequestStatus {
  std::string status;
  std::string chat_id;
  std::string reason;
};

struct IdentityStatus {
  bool is_new = false;
  bool seed_acknowledged = false;
};

void write_value(JsonWriter& writer, const ChatRequestSummary& request);
void write_value(JsonWriter& writer, const GroupPerson& person);
void write_value(JsonWriter& writer, const BlockedPerson& person);
void write_value(JsonWriter& writer, const ChatLinkInfo& link);
void write_value(JsonWriter& writer, const ChatLinkPreview& preview);
void write_value(JsonWriter& writer, const PchatSettings& settings);
void write_value(JsonWriter& writer, const QrSvg& qr);
void write_value(JsonWriter& writer, const SafetyNumberInfo& info);
void write_value(JsonWriter& writer, const PchatRequestStatus& status);
void write_value(JsonWriter& writer, const IdentityStatus& status);

}  // namespace corvetail::app
