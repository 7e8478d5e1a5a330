#pragma once
// The shelf of saved invitations: one row per group an invitation offered and the user has not
// joined yet.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// What an invitation entry (or the account state) gives to be saved.
struct SavedInvitationInput {
  std::string group_id;
  std::string name;
  std::string description;
  std::string key_hex;
  std::uint32_t key_version = 0;
  std::string signed_by;
  std::int64_t timestamp = 0;  // compared when the key versions are equal
  std::string signature;
  std::optional<std::string> creator;
  std::optional<std::int64_t> created_at;
  std::optional<std::uint32_t> members;
  std::optional<std::uint32_t> videos;
  std::optional<std::uint32_t> photos;
  /// What proves the group's creator, when the invitation carried it (core/invitation/
  /// invitation_records.hpp).
  std::optional<std::string> creator_peer_id;
  std::optional<std::int64_t> created_at_ns;
  std::optional<std::string> name_at_creation;
};

/// One row of `saved_invitations`, in column order.
struct SavedInvitationRow {
  std::string group_id;
  std::string name;
  std::string description;
  std::string key_hex;
  std::int64_t key_version = 0;
  std::string signed_by;
  std::int64_t timestamp = 0;
  std::string signature;
  std::int64_t added_at = 0;
  std::optional<std::string> creator;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> members;
  std::optional<std::int64_t> videos;
  std::optional<std::int64_t> photos;
  std::optional<std::string> creator_peer_id;
  std::optional<std::int64_t> created_at_ns;
  std::optional<std::string> name_at_creation;
  bool operator==(const SavedInvitationRow&) const = default;
};

/// Reads a row that selected the seventeen columns in table order (the last three are NULL in rows
/// of earlier versions, and read as absent).
Result<SavedInvitationRow> read_saved_invitation_row(const Statement& row);

/// A newer invitation (higher key version, or the same version signed later) replaces the key
/// material; the same one again refreshes only its descriptive fields; an older one changes
/// nothing (false). `added_at` keeps its first value.
Result<bool> upsert_saved_invitation(SqliteStore& store, const SavedInvitationInput& invitation);

/// No row is no error.
Result<void> delete_saved_invitation(SqliteStore& store, std::string_view group_id);

Result<std::optional<SavedInvitationRow>> get_saved_invitation(SqliteStore& store, std::string_view group_id);

/// Most recently added first, ties by group id.
Result<std::vector<SavedInvitationRow>> load_saved_invitations_full(SqliteStore& store);

}  // namespace corvetail::core
