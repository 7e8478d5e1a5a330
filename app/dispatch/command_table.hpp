#pragma once
// The table of every command name the interface can call, generated at build time from
// app/commands/command_names.txt: each name's position in that list, found without allocating.
//
//   if (auto index = command_index("list_groups")) bodies[*index](env, args);
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace corvetail::app {

inline constexpr std::size_t kCommandCount = 201;

/// The names in the list's order.
std::span<const std::string_view> command_names();

/// The position of `name` (exact, case-sensitive), or nothing when no command has that name.
std::optional<std::size_t> command_index(std::string_view name);

}  // namespace corvetail::app
