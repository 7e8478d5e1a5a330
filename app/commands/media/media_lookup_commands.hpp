#pragma once
// Read-only media commands: one object whole (for the rare page that needs the bytes; the
// viewer reads the media server), which objects lie on this machine and which of the others
// only the user's opening brings back, and how well each tracked object is replicated.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

inline constexpr const char* kMediaNotLocal = "Media no disponible localmente";
/// The whole object travels in one answer: larger ones are read from the media server.
inline constexpr std::uint64_t kGetMediaMaxBytes = std::uint64_t{64} << 20;
inline constexpr const char* kMediaTooLarge = "Media demasiado grande para entregarla entera (más de 64 MiB)";

std::span<const CommandEntry> media_lookup_commands();

/// {cid}: {data (standard Base64 of the opened object), mime_type}.
CommandFuture get_media(CommandEnv env, CommandArgs args);
/// {cids}: content id -> {in_disk, stopped}, each id once.
CommandFuture get_media_sources(CommandEnv env, CommandArgs args);
/// The health table: key -> {replicas, includes_self, status, status_color, nerve_count}.
CommandFuture get_health_data(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
