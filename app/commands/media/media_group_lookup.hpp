#pragma once
// In which groups a media object was posted, and whether the user is a member there: the
// store's groups first, then, unless a private chat of the user carries the object (whose id
// must never reach a Nerve node), the first Nerve node that answers "/lookup-media". Nerve
// addresses are asked one after the other, 15 s each; an answer is read up to 1 MiB and
// 1,000 groups. Private chats are never part of the answer.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/commands/command_entry.hpp"
#include "app/runtime/http_get.hpp"

namespace corvetail::app {

inline constexpr std::size_t kLookupAnswerMaxBytes = std::size_t{1} << 20;
inline constexpr std::size_t kLookupGroupsMax = 1000;

std::span<const CommandEntry> media_group_commands();

/// {cid}: [{group_id, group_name, is_joined}].
CommandFuture get_media_groups(CommandEnv env, CommandArgs args);

/// The lookup address of one Nerve address: "http://" put before one without scheme (its
/// trailing "/" kept), the trailing "/" of one with scheme dropped; the id percent-encoded.
std::string media_lookup_url(std::string_view address, std::string_view cid);

/// The Nerve addresses: the lines of "nerve_nodes.txt", then the discovered ones without their
/// trailing "/", each once, no empty one.
std::vector<std::string> media_lookup_addresses(const std::filesystem::path& data_folder,
                                                const std::vector<std::string>& discovered);

}  // namespace corvetail::app
