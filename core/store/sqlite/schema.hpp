#pragma once
// The SQL that opening a store runs, grouped by the step that runs it. Internal to the storage
// module: other code reaches the tables through store operations.
#include <filesystem>
#include <string>

#include "core/store/sqlite/statement.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core::schema {

// Tables and indexes (IF NOT EXISTS), by opening step.
extern const char* const kMainTables;           // settings, groups, messages, vault, moderation…
extern const char* const kBlockedHashes;
extern const char* const kKeyEvents;
extern const char* const kGroupKeys;
extern const char* const kSavedInvitations;
extern const char* const kMediaKeys;
extern const char* const kAcctState;
extern const char* const kMediaHls;
extern const char* const kGroupStats;
extern const char* const kGroupSyncState;
extern const char* const kGroupMembers;
extern const char* const kGroupKeyProofs;
extern const char* const kMemberLeaves;
extern const char* const kGroupDeletions;
extern const char* const kGroupGoneNotices;
extern const char* const kNerveClientBackfill;
extern const char* const kHistKnownAbsent;
extern const char* const kHistKnownAbsentIndex;
extern const char* const kMessageDeletions;
extern const char* const kHistExcess;
extern const char* const kLetheFragments;
extern const char* const kPowerSamples;
extern const char* const kLetheConfirmations;
extern const char* const kLetheRetractions;
extern const char* const kNerveOutbox;
extern const char* const kMessageContenders;
extern const char* const kLiveOutbox;
extern const char* const kLiveGivenUp;
extern const char* const kKeptFromBackground;
extern const char* const kInboxTables;
extern const char* const kPrivateChatTables;
extern const char* const kAlbumCardChanges;
extern const char* const kComposerDrafts;    // with the triggers that end a draft with its conversation
extern const char* const kSentTexts;

// Account-change queue tables and the triggers that feed it.
std::string account_change_batch();        // queue tables + first trigger set
std::string trigger_rebuild_statements();  // the three triggers replaced at every opening
std::string blocked_peer_triggers();
std::string group_chat_triggers();

// Open-time migrations and back-fills (migrations.cpp).
void migrate_columns_before_album_move(Connection& writer);  // M1–M9
Result<void> move_album_memberships(Connection& writer);
void migrate_columns_after_album_move(Connection& writer);   // M10–M19
/// Orders every stored row by the rule of display_order.hpp, once.
Result<void> reorder_by_writer_time(Connection& writer);
void migrate_key_event_signature(Connection& writer);       // M20
void migrate_saved_invitation_details(Connection& writer);  // M21
void migrate_group_member_sightings(Connection& writer);    // M22
void migrate_like_member_proof(Connection& writer);         // M23
void migrate_deletion_source(Connection& writer);           // M24
void migrate_member_leave_share(Connection& writer);        // M25
void migrate_group_origin(Connection& writer);              // M26
void migrate_kept_cause(Connection& writer);                // M27
void migrate_draft_typing_time(Connection& writer);         // M28, after the drafts' table
void migrate_group_deletion_origin(Connection& writer);     // M29
void migrate_key_proof_arrival(Connection& writer);         // M30
Result<void> create_media_hls(Connection& writer);
void raise_reputation_floor(Connection& writer);
Result<void> drop_retired_tables(Connection& writer);
Result<void> rename_fragment_table(Connection& writer);
Result<void> delete_bad_power_samples(Connection& writer);
Result<void> create_inbox_index_seen(Connection& writer);
/// Creates `blocked_hashes`, or rebuilds one keyed without its source.
Result<void> key_blocklist_by_source(Connection& writer);
Result<void> rebuild_file_triggers(Connection& writer);
/// Empties a file of an earlier network's content; every failure inside is swallowed.
void reset_network_if_needed(Connection& writer, const std::filesystem::path& folder);

}  // namespace corvetail::core::schema
