#pragma once
// The records the invitation commands answer, with their JSON writers. Absent optional members
// are left out, never written as null; the group key and the signature never reach the interface.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/group_records.hpp"
#include "app/records/json_writer.hpp"
#include "core/invitation/invitation_preview.hpp"
#include "core/store/invitations.hpp"

namespace corvetail::app {

/// What happened to one selected group of an accept, or to a join from the shelf.
struct JoinResult {
  std::string group_id;
  std::string name;
  bool joined = false;
  bool shelved = false;
  bool key_saved = false;
  std::uint64_t opened_messages = 0;
  std::string error;  // empty when the group was handled
  bool operator==(const JoinResult&) const = default;
};

/// One entry of the shelf as the interface lists it.
struct SavedInvitation {
  core::SavedInvitationRow row;
  bool signature_valid = false;
  bool group_deleted = false;  // its creator's deletion is kept here: it joins nothing
};

/// The answer of an export: the file written (empty for the clipboard), or the clipboard text.
struct InvitationExport {
  std::string path;
  std::uint32_t exported_count = 0;
  std::vector<InvitationSkip> skipped;
  std::optional<std::string> content;
};

void write_value(JsonWriter& writer, const JoinResult& result);
void write_value(JsonWriter& writer, const SavedInvitation& invitation);
void write_value(JsonWriter& writer, const InvitationExport& answer);

}  // namespace corvetail::app

namespace corvetail::core {

void write_value(app::JsonWriter& writer, const InvitationPreviewGroup& group);
void write_value(app::JsonWriter& writer, const InvitationPreview& preview);

}  // namespace corvetail::core
