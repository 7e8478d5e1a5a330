#pragma once
// The chat list's summaries: each chat paired with its group record (a placeholder where the
// record is missing), summarised as the group list summarises groups, then given what only a
// chat has.
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "app/commands/command_env.hpp"
#include "app/commands/pchat/chat_summary.hpp"
#include "core/records/group.hpp"

namespace corvetail::app {

struct ChatWithGroup {
  core::DirectChatRow chat;
  core::Group group;
};

/// Every chat that is not blocked, oldest first, with its group; a failed read is the list
/// read's sentence (logged).
tl::expected<std::vector<ChatWithGroup>, std::string> list_visible_chats(core::SqliteStore& store);
/// The chats with their group records; a failed read of the groups is the list read's sentence.
tl::expected<std::vector<ChatWithGroup>, std::string> pair_chats_with_groups(core::SqliteStore& store,
                                                                             std::vector<core::DirectChatRow> chats);
/// The summaries in the pairs' order, with the open conversation held still while they are built.
std::vector<ChatSummary> chat_summaries(const CommandEnv& env, core::SqliteStore& store, ByteView own_peer_id,
                                        const std::vector<ChatWithGroup>& pairs);
/// Newest activity (the newest message, else the creation) first, then by lower-cased name, then
/// by id.
void sort_chat_summaries(std::vector<ChatSummary>& summaries);

}  // namespace corvetail::app
