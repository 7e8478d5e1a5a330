// The open group's read mark and media.
#include <spdlog/spdlog.h>

#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/state/media/message_view.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app {

// Everything up to the newest stored message counts as read, messages timed in the future too.
CommandFuture mark_group_read(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  spdlog::info("[CMD] mark_group_read called: {}", *group_id);
  return run_blocking([env, id = std::move(*group_id)]() -> CommandAnswer {
    auto store = command_store(env);
    if (!store) return command_failure(store.error());
    auto newest = core::get_max_message_timestamp(**store, id);
    if (!newest) {
      spdlog::warn("[MARK] max_message_ts falló para {}: {}", id, newest.error().message);
      return command_failure(newest.error().message);
    }
    if (auto written = core::set_config(**store, "read_ts:" + id, std::to_string(*newest)); !written) {
      spdlog::warn("[MARK] set_config falló para {}: {}", id, written.error().message);
      return command_failure(written.error().message);
    }
    env.state.groups->forget_media_unseen(id);
    spdlog::info("[MARK] cursor {} -> {}", id, *newest);
    return null_answer();
  });
}

CommandFuture get_group_media(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  return run_blocking([env, id = std::move(*group_id)]() -> CommandAnswer {
    auto store = command_store(env);
    if (!store) return command_failure(store.error());
    auto identity = running_identity(env);
    if (!identity) return command_failure(identity.error());
    auto messages = core::list_group_media_messages(**store, id);
    if (!messages) return command_failure(messages.error().message);
    const Bytes own_peer_id = (*identity)->peer_id.to_bytes();
    const MediaFolders folders = resolve_media_folders(**store, (*identity)->account_folder);
    std::vector<MessageInfo> media;
    media.reserve(messages->size());
    for (const core::ChatMessage& message : *messages) {
      media.push_back(build_message_info(message, own_peer_id, **store, folders));
    }
    spdlog::info("[CMD] get_group_media group={} returned {} media items", short_id(id, 12), media.size());
    return json_answer(media);
  });
}

}  // namespace corvetail::app
