/*
 * Gives the handlers one common signature, so that a single table can hold them all. Each takes
 * its environment and arguments by value and answers through a future, which lets the work go on
 * after the caller's own objects are gone. The intake and listing handlers check their arguments
 * first and move the store and disk work to blocking work.
 */
#pragma once
// The commands of the vault ("Baúl") and its albums: bringing files in, listing and deleting
// them, creating, arranging, deleting and sharing albums, album cards and live albums.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

// The view stays valid for the whole run of the program, so a caller may keep it.
std::span<const CommandEntry> vault_commands();

// Intake.
CommandFuture share_files(CommandEnv env, CommandArgs args);
// Takes one file as base64 text; an empty one is an error here, while `share_files` passes over
// empty files.
CommandFuture share_file_data(CommandEnv env, CommandArgs args);
CommandFuture save_to_shared(CommandEnv env, CommandArgs args);
// Answers with counts of new and already kept files, not with the files themselves.
CommandFuture save_group_media_to_vault(CommandEnv env, CommandArgs args);
CommandFuture sync_own_media_to_vault(CommandEnv env, CommandArgs args);
// Listing.
CommandFuture get_shared_files(CommandEnv env, CommandArgs args);
// Takes the same filter arguments as `get_shared_files`; sort, limit and offset are not read, so
// the count covers all pages.
CommandFuture get_shared_files_count(CommandEnv env, CommandArgs args);
CommandFuture get_vault_summary(CommandEnv env, CommandArgs args);
// The answer can be shorter than the list asked for, and its order need not be that of the
// request.
CommandFuture get_media_thumb_info(CommandEnv env, CommandArgs args);
CommandFuture delete_shared_file(CommandEnv env, CommandArgs args);
// Albums.
CommandFuture create_shared_album(CommandEnv env, CommandArgs args);
CommandFuture create_album_from_group(CommandEnv env, CommandArgs args);
CommandFuture create_album_from_cids(CommandEnv env, CommandArgs args);
CommandFuture get_shared_albums(CommandEnv env, CommandArgs args);
CommandFuture get_group_albums(CommandEnv env, CommandArgs args);
CommandFuture rename_shared_album(CommandEnv env, CommandArgs args);
CommandFuture add_file_to_album(CommandEnv env, CommandArgs args);
CommandFuture remove_file_from_album(CommandEnv env, CommandArgs args);
CommandFuture set_album_parent(CommandEnv env, CommandArgs args);
CommandFuture share_album(CommandEnv env, CommandArgs args);
CommandFuture get_album_shares(CommandEnv env, CommandArgs args);
CommandFuture get_album_delete_shares(CommandEnv env, CommandArgs args);
CommandFuture delete_shared_album(CommandEnv env, CommandArgs args);
// Album cards and live albums.
CommandFuture send_album_to_group(CommandEnv env, CommandArgs args);
CommandFuture import_album(CommandEnv env, CommandArgs args);
CommandFuture find_card_album(CommandEnv env, CommandArgs args);
CommandFuture publish_live_album_version(CommandEnv env, CommandArgs args);
CommandFuture get_own_nostr_pubkey(CommandEnv env, CommandArgs args);
CommandFuture capture_live_album(CommandEnv env, CommandArgs args);
CommandFuture fetch_live_album(CommandEnv env, CommandArgs args);
CommandFuture sync_live_album(CommandEnv env, CommandArgs args);
// Proposals to a live album's author.
CommandFuture propose_album_addition(CommandEnv env, CommandArgs args);
CommandFuture send_album_proposal(CommandEnv env, CommandArgs args);
CommandFuture accept_album_proposal(CommandEnv env, CommandArgs args);
CommandFuture discard_album_proposal(CommandEnv env, CommandArgs args);
CommandFuture get_discarded_proposals(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
