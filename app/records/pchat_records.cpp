/*
 * Builds the request summary from a stored row and writes the private-chat and identity records as
 * JSON objects. A chat request passes through two steps: chat_request_summary turns stored numbers
 * and bytes into texts, then write_value puts these out unchanged. The other records arrive
 * already in text form and need the second step alone. Conversions therefore belong in the first
 * step, where code that reads the summary without writing it gets them too.
 */
#include "app/records/pchat_records.hpp"

#include "app/records/pchat_words.hpp"
#include "core/identity/json_peer_id.hpp"
#include "core/util/standard_base64.hpp"

namespace corvetail::app {

ChatRequestSummary chat_request_summary(const core::ChatRequestRow& row) {
  ChatRequestSummary summary;
  summary.id = row.chat_id;
  // The row holds raw bytes; bytes that are no peer id give an empty text, so one bad row still
  // yields a summary instead of failing the list.
  summary.peer_id = core::peer_id_text_or_empty(row.requester_peer);
  summary.name = row.requester_name;
  // The word is a view of a string literal, and the assignment copies it into the summary's own
  // string. An unknown number gives "", whereas an unknown preview kind below gives "none".
  summary.via = chat_origin_word(row.via);
  summary.via_group_name = row.via_group_name;
  summary.created_at = row.created_at;
  summary.received_at = row.received_at;
  summary.preview_kind = request_preview_kind_word(row.preview_kind);
  summary.preview_text = row.preview_text;
  // Without a thumbnail the field keeps its empty default. Otherwise the text grows by a third,
  // rounded up to whole groups of four: 100 bytes become 136 characters.
  if (!row.preview_thumb.empty()) summary.preview_thumb_b64 = core::standard_base64(row.preview_thumb);
  return summary;
}

void write_value(JsonWriter& writer, const ChatRequestSummary& request) {
  writer.begin_object();
  writer.member("id", request.id);
  writer.member("peer_id", request.peer_id);
  writer.member("name", request.name);
  writer.member("via", request.via);
  writer.member("via_group_name", request.via_group_name);
  writer.member("created_at", request.created_at);
  writer.member("received_at", request.received_at);
  writer.member("preview_kind", request.preview_kind);
  writer.member("preview_text", request.preview_text);
  // Written even when empty, so the key is there for every request and a reader tests for an empty
  // text, not for a missing key.
  writer.member("preview_thumb_b64", request.preview_thumb_b64);
  writer.end_object();
}

void write_value(JsonWriter& writer, const GroupPerson& person) {
  writer.begin_object();
  writer.member("peer_id", person.peer_id);
  writer.member("name", person.name);
  writer.member("has_chat", person.has_chat);
  writer.member("blocked", person.blocked);
  writer.end_object();
}

void write_value(JsonWriter& writer, const BlockedPerson& person) {
  writer.begin_object();
  writer.member("peer_id", person.peer_id);
  writer.member("name", person.name);
  writer.member("blocked_at", person.blocked_at);
  writer.end_object();
}

void write_value(JsonWriter& writer, const ChatLinkInfo& link) {
  writer.begin_object();
  writer.member("url", link.url);
  writer.member("kind", link.kind);
  writer.member("created_at", link.created_at);
  writer.member("expires_at", link.expires_at);
  // Stands apart from asked_by: a single-use link can have used false while someone in asked_by
  // already waits for an answer.
  writer.member("used", link.used);
  writer.member("used_by", link.used_by);
  writer.member("asked_by", link.asked_by);
  writer.member("given", link.given);
  writer.end_object();
}

// The same keys go out for valid and invalid links alike. Readers should look at "valid" first,
// since the remaining members may just hold their defaults.
void write_value(JsonWriter& writer, const ChatLinkPreview& preview) {
  writer.begin_object();
  writer.member("valid", preview.valid);
  writer.member("reason", preview.reason);
  writer.member("peer_id", preview.peer_id);
  writer.member("name", preview.name);
  writer.member("kind", preview.kind);
  // Having no expiry is written as the number 0, not as null, so it must not be read as a time
  // long past.
  writer.member("expires_at", preview.expires_at);
  writer.member("existing_chat_id", preview.existing_chat_id);
  writer.end_object();
}

void write_value(JsonWriter& writer, const PchatSettings& settings) {
  writer.begin_object();
  writer.member("allow_from_groups", settings.allow_from_groups);
  writer.member("inbox_epoch", settings.inbox_epoch);
  writer.member("nodes_with_inbox", settings.nodes_with_inbox);
  writer.end_object();
}

void write_value(JsonWriter& writer, const QrSvg& qr) {
  writer.begin_object();
  writer.member("size", qr.size);
  writer.member("path", qr.path);
  writer.end_object();
}

void write_value(JsonWriter& writer, const SafetyNumberInfo& info) {
  writer.begin_object();
  writer.member("groups", info.groups);
  writer.member("verified", info.verified);
  writer.end_object();
}

void write_value(JsonWriter& writer, const PchatRequestStatus& status) {
  writer.begin_object();
  writer.member("status", status.status);
  writer.member("chat_id", status.chat_id);
  writer.member("reason", status.reason);
  writer.end_object();
}

void write_value(JsonWriter& writer, const IdentityStatus& status) {
  writer.begin_object();
  writer.member("is_new", status.is_new);
  writer.member("seed_acknowledged", status.seed_acknowledged);
  writer.end_object();
}

}  // namespace corvetail::app
