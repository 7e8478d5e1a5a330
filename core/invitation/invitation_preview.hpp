#pragma once
// What the interface shows of an invitation before the user accepts: its header and, for each
// group, the carried fields, whether the signature verifies, what this node already holds of the
// group and whether it keeps the creator's deletion of it. Building a preview writes nothing and
// never fails on the store: a failed lookup counts as not found.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/invitation/invitation_records.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct InvitationPreviewGroup {
  std::string group_id;
  std::string name;
  std::string description;
  std::uint32_t key_version = 0;
  bool signature_valid = false;
  std::string signed_by;
  bool already_member = false;
  bool already_has_key = false;
  bool already_saved = false;
  /// Its creator's deletion is kept here (core/store/group_deletions.hpp): no join takes it.
  bool group_deleted = false;
  bool operator==(const InvitationPreviewGroup&) const = default;
};

struct InvitationPreview {
  std::string format;
  std::string exported_by;
  std::int64_t exported_at = 0;
  bool is_pack = false;
  std::vector<InvitationPreviewGroup> groups;
  bool operator==(const InvitationPreview&) const = default;
};

/// The preview of an invitation already read (a join link): no format or emptiness check.
InvitationPreview preview_invitation(const CorveInvitation& invitation, SqliteStore& store);

/// Reads JSON text (a file's bytes or pasted text) and previews it. Fails with a sentence of
/// invitation_refusal, "Formato no reconocido ({}) — se esperaba {}" or "La invitación no lleva
/// ningún grupo".
Result<InvitationPreview> preview_invitation_content(std::string_view text, SqliteStore& store);

}  // namespace corvetail::core
