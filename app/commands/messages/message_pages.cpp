// Pages of a conversation for the interface, oldest first: the newest page when it is opened,
// and the page before the oldest message shown as the user scrolls back. A page never ends
// inside a run of media sent together (the store's page rule). Scrolling back past what the
// store holds pushes the group's history fill on, when it has older history to bring.
#include <spdlog/spdlog.h>

#include "app/commands/messages/message_commands.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/state/media/message_view.hpp"
#include "app/state/open_account.hpp"
#include "core/store/messages_paging.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

constexpr std::uint64_t kDefaultPageSize = 50;
constexpr std::uint64_t kLargestPageSize = INT64_MAX;

CommandAnswer page_answer(const OpenAccount& open, const std::vector<core::ChatMessage>& page) {
  const Bytes own = open.identity->peer_id.to_bytes();
  const auto folders = resolve_media_folders(*open.store, open.identity->account_folder);
  std::vector<MessageInfo> infos;
  infos.reserve(page.size());
  for (const auto& message : page) infos.push_back(build_message_info(message, own, *open.store, folders));
  return json_answer(infos);
}

/// A page shorter than asked means the user reached the oldest stored message: a fill whose
/// floor lies above 0 still has older history, and is pushed once (a pending push stays one).
void nudge_history_backfill(core::BackfillRegistry* backfills, const std::string& group_id, std::int64_t returned,
                            std::int64_t limit) {
  if (backfills == nullptr || returned >= limit) return;
  const auto floor = backfills->fill_floor(group_id);
  if (!floor || *floor <= 0 || !backfills->push_scroll(group_id)) return;
  spdlog::info("[HIST] {}: empujón del scroll al relleno", utf8_prefix(group_id, 8));
}

ArgResult<std::int64_t> page_size(const CommandArgs& args) {
  auto limit = args.optional_unsigned_integer("limit");
  if (!limit) return tl::unexpected(limit.error());
  return static_cast<std::int64_t>(std::min(limit->value_or(kDefaultPageSize), kLargestPageSize));
}

}  // namespace

CommandFuture get_messages(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto limit = page_size(args);
  if (!limit) return ready_answer(command_failure(limit.error()));
  return run_blocking([state = env.state, group_id = std::move(*group_id), limit = *limit]() -> CommandAnswer {
    auto open = open_account(state);
    if (!open) return command_failure(open.error());
    auto page = core::list_recent_messages_aligned(*open->store, group_id, limit);
    if (!page) {
      spdlog::error("[CMD] get_messages ERROR for group {}: {}", group_id, page.error().message);
      return command_failure(page.error().message);
    }
    spdlog::info("[CMD] get_messages group={} returned {} msgs", utf8_prefix(group_id, 12), page->size());
    return page_answer(*open, *page);
  });
}

CommandFuture get_messages_before(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto before = args.integer("beforeTimestamp");
  if (!before) return ready_answer(command_failure(before.error()));
  auto before_id = args.optional_text("beforeId");
  if (!before_id) return ready_answer(command_failure(before_id.error()));
  auto limit = page_size(args);
  if (!limit) return ready_answer(command_failure(limit.error()));
  return run_blocking([state = env.state, group_id = std::move(*group_id), before = *before,
                       before_id = before_id->value_or(""), limit = *limit]() -> CommandAnswer {
    auto open = open_account(state);
    if (!open) return command_failure(open.error());
    auto page = core::load_messages_before(*open->store, group_id, before, before_id, limit);
    if (!page) return command_failure(page.error().message);
    const auto size = static_cast<std::int64_t>(page->size());
    spdlog::info("[CMD] get_messages_before group={} returned {} msgs (+{} para no partir una cuadrícula)",
                 utf8_prefix(group_id, 12), size, std::max<std::int64_t>(size - limit, 0));
    nudge_history_backfill(state.history_backfills.get(), group_id, size, limit);
    return page_answer(*open, *page);
  });
}

}  // namespace corvetail::app
