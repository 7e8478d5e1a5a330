#pragma once
// The node's own Nerve role: its switch, what it holds for the network and the storage limit
// the user keeps for it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> nerve_commands();

CommandFuture toggle_nerve(CommandEnv env, CommandArgs args);
CommandFuture get_nerve_stats(CommandEnv env, CommandArgs args);
CommandFuture set_nerve_max_storage(CommandEnv env, CommandArgs args);
CommandFuture get_nerve_max_storage(CommandEnv env, CommandArgs args);
CommandFuture sync_from_nerve(CommandEnv env, CommandArgs args);

struct MediaFileCount {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

/// The files below `folder`, those named "mime" left out. Links to folders are not entered (a
/// loop of links would never end); folders that cannot be listed and files whose size cannot
/// be read are skipped.
MediaFileCount count_media_files(const std::filesystem::path& folder);

/// "nerve:max_storage_mb" as stored: an optional "+" and digits that fit 64 bits, else none.
std::optional<std::uint64_t> parse_nerve_max_storage(std::string_view text);

}  // namespace corvetail::app
