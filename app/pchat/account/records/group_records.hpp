#pragma once
// The groups of the account in its state: "grp/" + id holds a `GroupV1` (a member record with
// the group's description, or a left record), "gkey/" + id the group's key (its version, then
// the 32 key bytes), "left/" + id the leave markers of earlier versions (read for their clocks
// only). Private chats are groups under their chat id too and never get "grp/" records.
//
// A join stamps a fresh member record, so it wins over any older leave noted elsewhere; a leave
// writes a left record; a record that the account already holds keeps its proper name, and only
// a placeholder name ("grupo_…", "group_…", empty) gives way to a device's row.
#include <optional>
#include <string>
#include <string_view>

#include "app/pchat/service/pchat_service.hpp"
#include "core/account_state/acct_values.hpp"
#include "core/records/group.hpp"

namespace corvetail::app::pchat {

/// The member record of a stored group row, cut to the record's bounds, with what proves its
/// creator.
core::GroupV1 group_record_from_row(const core::Group& row);
/// The record's creator as a group record of `group_id`, for the proof of its creator
/// (core/groups/group_creator.hpp).
core::Group creator_of_record(std::string_view group_id, const core::GroupV1& record);
/// `current` completed from `fresh` (placeholder name, empty description and creator fields,
/// missing creation time, and a creator `fresh` proves where `current` proves none); none when
/// `current` already says everything.
std::optional<core::GroupV1> merge_group_record(std::string_view group_id, const core::GroupV1& current,
                                                const core::GroupV1& fresh);
/// The live "grp/" record decoded; none when absent, deleted or unreadable.
std::optional<core::GroupV1> read_group_record(PchatService& service, std::string_view group_id);
/// Writes the record unless the same bytes are there; whether it wrote. A record that does not
/// fit its bounds is logged and left out (not written).
Result<bool> put_group_record(PchatService& service, std::string_view group_id, const core::GroupV1& record);
/// Writes "gkey/" + id unless a 36-byte key record is already there (never replaced here); a
/// key text that is not 64 hexadecimal digits writes nothing. Whether it wrote.
Result<bool> note_group_key(PchatService& service, std::string_view group_id, std::string_view key_hex,
                            std::uint32_t key_version);
/// A live "left/" record newer (Lamport, then device) than the "grp/" record, live or deleted.
bool left_marker_is_newer(PchatService& service, std::string_view group_id);
/// A live member "grp/" record newer than the "left/" record, live or deleted.
bool rejoined_after_left_marker(PchatService& service, std::string_view group_id);

/// Once, at the first projection: every group that earlier versions recorded as left (the
/// setting "pchat:left_groups" and the replica's "left/" keys) and that has no "grp/" record
/// at all gets a left record. The number written.
std::uint64_t fold_left_markers(PchatService& service);

/// The user created or joined the group: its marks of another account are claimed and a fresh
/// member record with the key is written. Failures are logged, never returned.
void note_group_joined(PchatService& service, std::string_view group_id);
/// The user left the group or its creator deleted it: a left record. Failures are logged.
void note_group_left(PchatService& service, std::string_view group_id);

}  // namespace corvetail::app::pchat
