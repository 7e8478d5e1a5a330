#pragma once
// The apply steps of the account's single-key kinds: read markers, saved invitations,
// discarded album proposals, albums and memberships. Each answers the area it changed, none
// when nothing changed, or the user's sentence of a failure (the key then stays pending).
#include <optional>
#include <string>
#include <string_view>

#include "app/pchat/service/pchat_service.hpp"

namespace corvetail::app::pchat {

using AppliedArea = Result<std::optional<std::string>>;

inline constexpr std::string_view kUnreadableRecord = "registro ilegible";

/// Whether the store holds the group with its key (a private chat is no group here).
Result<bool> group_held_locally(core::SqliteStore& store, std::string_view group_id);
/// Only a live marker above 0 of a group stored here moves the store's marker.
AppliedArea apply_read_marker(PchatService& service, std::string_view group_id, const std::optional<Bytes>& value);
AppliedArea apply_saved_invitation(PchatService& service, std::string_view group_id, const std::optional<Bytes>& value);
AppliedArea apply_discarded_proposal(PchatService& service, std::string_view proposal_id,
                                     const std::optional<Bytes>& value);
/// "mod/filter": "1" or "0" switches the filter when the local setting says otherwise (a missing
/// setting means on).
AppliedArea apply_content_filter_switch(PchatService& service, const std::optional<Bytes>& value);
/// "vault/file/" + cid: a deletion drops the file from the vault and its media that nothing else
/// names; a live record (not derived) stores the file with its key and thumbnail.
Result<void> apply_vault_file_record(PchatService& service, std::string_view cid, const std::optional<Bytes>& value);
/// A deleted album goes with its memberships; a live one is stored, a followed album keeping
/// this device's own progress.
Result<void> apply_album_record(PchatService& service, std::string_view album_id, const std::optional<Bytes>& value);
Result<void> apply_membership_record(PchatService& service, std::string_view cid, std::string_view album_id,
                                     const std::optional<Bytes>& value);

}  // namespace corvetail::app::pchat
