/*
 * Turns invitation text, or an invitation already read, into the record the interface shows. Text
 * passes the JSON reader, then the format and emptiness checks, and from there follows the same
 * path as a join link's invitation: each entry is copied, its signature checked and its group id
 * looked up in the store. A bad signature or a kept deletion refuses nothing here; it becomes a
 * flag on that group.
 */
#include "core/invitation/invitation_preview.hpp"

#include "core/invitation/invitation_json.hpp"
#include "core/invitation/invitation_refusal.hpp"
#include "core/invitation/invitation_signature.hpp"
#include "core/store/group_deletions.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/invitations.hpp"

namespace corvetail::core {
namespace {

template <class T>
bool found(const Result<std::optional<T>>& lookup) {
  // Two layers: the lookup may fail, or succeed and hold nothing. Both count as false.
  return lookup.has_value() && lookup->has_value();
}

InvitationPreviewGroup preview_group(const InvitationGroupFile& entry, SqliteStore& store) {
  InvitationPreviewGroup out;
  out.group_id = entry.group_id;
  out.name = entry.name;
  out.description = entry.description;
  out.key_version = entry.key_version;
  out.signature_valid = verify_invitation_signature(entry);
  out.signed_by = entry.signed_by;
  out.already_member = found(get_group(store, entry.group_id));
  out.already_has_key = found(get_group_key(store, entry.group_id));
  out.already_saved = found(get_saved_invitation(store, entry.group_id));
  out.group_deleted = group_deletion_kept(store, entry.group_id).value_or(false);
  return out;
}

}  // namespace

InvitationPreview preview_invitation(const CorveInvitation& invitation, SqliteStore& store) {
  InvitationPreview preview;
  preview.format = invitation.format;
  preview.exported_by = invitation.exported_by;
  preview.exported_at = invitation.exported_at;
  preview.is_pack = invitation.groups.size() > 1;
  for (const InvitationGroupFile& entry : invitation.groups) preview.groups.push_back(preview_group(entry, store));
  return preview;
}

Result<InvitationPreview> preview_invitation_content(std::string_view text, SqliteStore& store) {
  auto invitation = read_invitation_json(text);
  // The reader's own error is dropped, and the same text is examined again to get the sentence for
  // the page.
  if (!invitation) return fail(invitation_refusal(text));
  if (invitation->format != kInvitationFormat) {
    return fail("Formato no reconocido (" + invitation->format + ") — se esperaba " + std::string(kInvitationFormat));
  }
  if (invitation->groups.empty()) return fail("La invitación no lleva ningún grupo");
  return preview_invitation(*invitation, store);
}

}  // namespace corvetail::core
