/*
 * Lists a group's writers as people to start a private chat with, looking up for each whether a
 * chat exists and whether they are blocked. Any failed read ends the whole listing with a
 * sentence, so the caller never gets a partial list.
 */
#include "app/commands/pchat/group_people.hpp"

#include <algorithm>

#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/pchat/pchat_read_failure.hpp"
#include "app/records/pchat_words.hpp"
#include "core/identity/display_name.hpp"
#include "core/identity/json_peer_id.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_blocked.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app {
namespace {

// Applied to the senders as read, before any is skipped: if the user is among 5,000, at most 4,999
// people come back.
constexpr std::uint64_t kGroupPeopleLimit = 5'000;

}  // namespace

tl::expected<std::vector<GroupPerson>, std::string> list_group_people(core::SqliteStore& store, std::string_view group_id,
                                                                      ByteView own_peer) {
  if (auto allowed = ensure_not_private_chat(store, group_id); !allowed) return tl::unexpected(std::move(allowed.error()));
  auto senders = core::list_group_senders(store, group_id, kGroupPeopleLimit);
  if (!senders) return tl::unexpected(read_failure_sentence(kGroupPeopleRead, senders.error()));
  std::vector<GroupPerson> people;
  for (const auto& sender : *senders) {
    std::string peer_id = core::peer_id_text_or_empty(sender.peer_id);
    // An empty text means the bytes made no peer id; skipping here also spares both lookups.
    if (peer_id.empty() || std::ranges::equal(sender.peer_id, own_peer)) continue;
    auto chat = core::get_direct_chat_by_peer(store, sender.peer_id);
    if (!chat) return tl::unexpected(read_failure_sentence(kChatsForGroupPeopleRead, chat.error()));
    auto blocked = core::is_peer_blocked(store, sender.peer_id);
    if (!blocked) return tl::unexpected(read_failure_sentence(kBlockedForGroupPeopleRead, blocked.error()));
    // Any chat row found counts as a chat; its state is not looked at.
    people.push_back(GroupPerson{std::move(peer_id), core::clean_display_name(sender.name), chat->has_value(), *blocked});
  }
  return people;
}

}  // namespace corvetail::app
