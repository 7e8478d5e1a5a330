/*
 * Turns direct-chat rows into the sorted summaries that the chat list shows. Rows are first paired
 * with their group records, the pairs are then summarised through the group list's own builder,
 * and sorting comes last. Each step up to the sort keeps the order of the one before it, which is
 * what lets chat_summaries join chats and group summaries by index.
 */
#include "app/commands/pchat/chat_list.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "app/commands/groups/group_summaries.hpp"
#include "app/commands/pchat/pchat_read_failure.hpp"
#include "app/pchat/service/chat_lifecycle.hpp"
#include "core/identity/unicode_text.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app {

tl::expected<std::vector<ChatWithGroup>, std::string> list_visible_chats(core::SqliteStore& store) {
  auto chats = core::list_direct_chats(store);
  if (!chats) return tl::unexpected(read_failure_sentence(kChatsRead, chats.error()));
  std::erase_if(*chats, [](const core::DirectChatRow& chat) { return chat.state == core::kDirectChatBlocked; });
  // With no chats left, the read of all the groups is skipped.
  if (chats->empty()) return std::vector<ChatWithGroup>{};
  return pair_chats_with_groups(store, std::move(*chats));
}

// Gives back one pair per chat, in the order given, whether or not the group record exists. The
// store is asked for all groups at once, and only those whose id belongs to a chat are kept.
tl::expected<std::vector<ChatWithGroup>, std::string> pair_chats_with_groups(core::SqliteStore& store,
                                                                             std::vector<core::DirectChatRow> chats) {
  std::set<std::string> ids;
  for (const auto& chat : chats) ids.insert(chat.chat_id);
  auto groups = core::list_all_groups(store);
  if (!groups) return tl::unexpected(read_failure_sentence(kChatsRead, groups.error()));
  std::map<std::string, core::Group> by_id;
  for (auto& group : *groups) {
    if (ids.contains(group.id)) by_id.insert_or_assign(group.id, std::move(group));
  }
  std::vector<ChatWithGroup> pairs;
  pairs.reserve(chats.size());
  for (auto& chat : chats) {
    auto found = by_id.extract(chat.chat_id);
    // Must come before the next line, which moves the chat away: the placeholder is made from the
    // chat row.
    core::Group group = found ? std::move(found.mapped()) : pchat::direct_chat_group_row(chat);
    pairs.push_back(ChatWithGroup{std::move(chat), std::move(group)});
  }
  return pairs;
}

std::vector<ChatSummary> chat_summaries(const CommandEnv& env, core::SqliteStore& store, ByteView own_peer_id,
                                        const std::vector<ChatWithGroup>& pairs) {
  std::vector<core::Group> records;
  records.reserve(pairs.size());
  for (const auto& pair : pairs) records.push_back(pair.group);
  std::vector<ChatSummary> summaries;
  // The summaries are built and joined inside the callback, while the open conversation cannot
  // change. The join relies on one group summary per record in the same order, so `records` must
  // mirror `pairs`.
  env.state.groups->with_current_group([&](const std::optional<std::string>& open) {
    std::vector<GroupSummary> groups = build_group_summaries(store, own_peer_id, open, *env.state.groups, records);
    for (std::size_t at = 0; at < pairs.size(); ++at) {
      summaries.push_back(chat_summary(pairs[at].chat, std::move(groups[at])));
    }
  });
  return summaries;
}

// Works out each key once, ahead of the sort, so names are not lower-cased again at every
// comparison. The id settles remaining ties, which makes the order independent of the input's.
void sort_chat_summaries(std::vector<ChatSummary>& summaries) {
  struct Key {
    std::int64_t activity;
    std::string name;
  };
  auto key_of = [](const ChatSummary& summary) {
    const GroupSummary& group = summary.group;
    // A chat without messages is placed by its creation: last message 0 and creation 500 give 500,
    // ahead of a chat whose last message is at 400.
    return Key{group.last_msg_at > 0 ? group.last_msg_at : group.created_at, core::to_lower_full(group.name)};
  };
  std::vector<std::pair<Key, ChatSummary>> keyed;
  keyed.reserve(summaries.size());
  // The key copies what it needs before the pair is built, and std::move is only a cast until
  // then, so the summary is still whole when it is read.
  for (auto& summary : summaries) keyed.emplace_back(key_of(summary), std::move(summary));
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    if (a.first.activity != b.first.activity) return a.first.activity > b.first.activity;
    if (a.first.name != b.first.name) return a.first.name < b.first.name;
    return a.second.group.id < b.second.group.id;
  });
  summaries.clear();
  for (auto& [key, summary] : keyed) summaries.push_back(std::move(summary));
}

}  // namespace corvetail::app
