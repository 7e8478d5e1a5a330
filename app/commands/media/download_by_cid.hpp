#pragma once
// Putting a media object into the vault knowing only its content id. An object already in the
// media folder is entered at once; otherwise the user's request lifts what kept it away (its
// download stopped by the user, a clean-up that removed it), and a task asks the connected
// peers one after the other for its size and type, and the first that holds it decides the
// road: the whole object from the connected peers up to 10 MiB, the background lane in chunks
// above. The vault entry is written when a holder is found; when none is, the interface hears
// "share-download-error".
#include <span>

#include "app/commands/command_entry.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

inline constexpr const char* kNoPeersConnected = "No hay peers conectados";

std::span<const CommandEntry> download_by_cid_commands();

/// {cid}: null, or "No hay peers conectados".
CommandFuture download_by_cid(CommandEnv env, CommandArgs args);

/// Asks `peers` in order; started by the command and never awaited.
p2p::Task<void> share_download_task(CommandEnv env, std::string cid, std::vector<p2p::PeerId> peers);

}  // namespace corvetail::app
