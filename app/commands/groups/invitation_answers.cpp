/*
 * Turns the records of the invitation commands into JSON objects, one `write_value` overload per
 * record. Each overload opens an object, writes its members in a fixed order and closes it,
 * keeping no state between calls. Stored 64-bit counts are narrowed on the way out, and optional
 * values without content are dropped, except the shelf's key version, which falls back to 0.
 */
#include "app/commands/groups/invitation_answers.hpp"

#include <algorithm>
#include <limits>

#include "core/identity/display_name.hpp"

namespace corvetail::app {
namespace {

/// Stored counts are 64-bit; the interface reads them as unsigned 32-bit.
std::optional<std::uint32_t> saturated_u32(const std::optional<std::int64_t>& value) {
  // Absent stays absent here, so the caller decides what it means: `key_version` turns it into 0,
  // while the counts leave their member out.
  if (!value) return std::nullopt;
  // Clamping comes before the cast because a bare cast would wrap: 5000000000 becomes 4294967295
  // here instead of 705032704, and -5 becomes 0.
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(*value, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// Every member is written, whatever the outcome; an empty `error` is what tells the reader that
// the group was handled.
void write_value(JsonWriter& writer, const JoinResult& result) {
  writer.begin_object();
  writer.member("group_id", result.group_id);
  writer.member("name", result.name);
  writer.member("joined", result.joined);
  writer.member("shelved", result.shelved);
  writer.member("key_saved", result.key_saved);
  writer.member("opened_messages", result.opened_messages);
  writer.member("error", result.error);
  writer.end_object();
}

void write_value(JsonWriter& writer, const SavedInvitation& invitation) {
  const core::SavedInvitationRow& row = invitation.row;
  writer.begin_object();
  writer.member("group_id", row.group_id);
  writer.member("name", row.name);
  writer.member("description", row.description);
  writer.member("key_version", saturated_u32(row.key_version).value_or(0));
  writer.member("signed_by", row.signed_by);
  writer.member("timestamp", row.timestamp);
  writer.member("added_at", row.added_at);
  writer.member("signature_valid", invitation.signature_valid);
  writer.member("group_deleted", invitation.group_deleted);
  // The creator's name is cleaned only as it is written; the row keeps the text it was saved with.
  // The explicit test is needed because the cleaning takes a string, not an optional.
  if (row.creator) writer.member("creator", core::clean_display_name(*row.creator));
  writer.member_if_present("created_at", row.created_at);
  // A stored count of 0 is still written as 0; only a missing count drops the member.
  writer.member_if_present("members", saturated_u32(row.members));
  writer.member_if_present("videos", saturated_u32(row.videos));
  writer.member_if_present("photos", saturated_u32(row.photos));
  writer.end_object();
}

// `path` is written even when empty, as it is for the clipboard, whereas `content` appears only
// when it holds text to copy.
void write_value(JsonWriter& writer, const InvitationExport& answer) {
  writer.begin_object();
  writer.member("path", answer.path);
  writer.member("exported_count", answer.exported_count);
  writer.member("skipped", answer.skipped);
  writer.member_if_present("content", answer.content);
  writer.end_object();
}

}  // namespace corvetail::app

namespace corvetail::core {

void write_value(app::JsonWriter& writer, const InvitationPreviewGroup& group) {
  writer.begin_object();
  writer.member("group_id", group.group_id);
  writer.member("name", group.name);
  writer.member("description", group.description);
  writer.member("key_version", group.key_version);
  writer.member("signature_valid", group.signature_valid);
  writer.member("signed_by", group.signed_by);
  writer.member("already_member", group.already_member);
  writer.member("already_has_key", group.already_has_key);
  writer.member("already_saved", group.already_saved);
  writer.member("group_deleted", group.group_deleted);
  writer.end_object();
}

void write_value(app::JsonWriter& writer, const InvitationPreview& preview) {
  writer.begin_object();
  writer.member("format", preview.format);
  writer.member("exported_by", preview.exported_by);
  writer.member("exported_at", preview.exported_at);
  writer.member("is_pack", preview.is_pack);
  writer.member("groups", preview.groups);
  writer.end_object();
}

}  // namespace corvetail::core
