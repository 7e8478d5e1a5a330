#pragma once
// Freeing disk in bulk: the stored objects of one group or of all of them (the messages stay,
// so any object can be fetched again) as the storage figures offered them, the partial downloads
// of given objects or of all. Each
// first keeps what it removes from coming back by itself (the background lane, the prefetches
// and the received messages' wishes leave it, after a restart too, until the user opens it) and
// stops the downloads concerned (the lanes let go, partial files of objects nobody is
// downloading go at once); the clean-ups report progress as "storage-cleaning-progress" every 25
// deletions; each ends with "media-storage-changed". Nothing goes to the network.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> media_cleanup_commands();

/// {groupId, offer}: the objects deleted: those the storage figures that answered `offer` counted
/// as removable, not one that came after them (`get_media_storage_breakdown`); an offer the node
/// no longer keeps is refused. The user's own files nobody else is known to keep stay, and the
/// reports name them and list their ids; given those ids back in `ownCids` instead of an offer
/// (the second hold), those of them still here go, and nothing else is touched.
CommandFuture delete_group_media(CommandEnv env, CommandArgs args);
/// {offer} or {ownCids}: the same for all the objects, private chats included.
CommandFuture delete_all_media(CommandEnv env, CommandArgs args);
/// {cids}: the downloads stop, and neither they nor their videos' HLS pieces come back until the
/// user opens them; the bytes freed at once.
CommandFuture discard_media_downloads(CommandEnv env, CommandArgs args);
/// The same for every partial download on disk; the bytes freed at once.
CommandFuture purge_all_partials(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
