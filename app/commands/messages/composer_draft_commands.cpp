// `get_composer_draft` and `set_composer_draft`: the page hands over what the person typed in a
// conversation's composer and reads it back as the conversation opens, so that the text outlives
// the page, its address and the program's restarts. A text comes with the time it was typed
// (`typedAt`, milliseconds since the Unix epoch; the program's clock on arrival when absent), and
// one typed before the draft held leaves that draft in place. The answer to a draft handed over
// says whether the conversation still takes one: false for a group left or deleted and a chat
// blocked or removed, whose draft the page then forgets.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>

#include "app/commands/messages/message_commands.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/runtime/thread_clock.hpp"
#include "app/state/open_account.hpp"
#include "core/store/composer_drafts.hpp"

namespace corvetail::app {

CommandFuture get_composer_draft(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  return run_blocking([state = env.state, id = std::move(*group_id)]() -> CommandAnswer {
    auto open = open_account(state);
    if (!open) return command_failure(open.error());
    auto draft = core::get_composer_draft(*open->store, id);
    if (!draft) {
      spdlog::warn("[DRAFT] no se pudo leer el borrador: {}", draft.error().message);
      return command_failure("No se pudo leer lo que habías escrito en esta conversación.");
    }
    return json_answer(*draft);
  });
}

CommandFuture set_composer_draft(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto text = args.text("text");
  if (!text) return ready_answer(command_failure(text.error()));
  auto typed_at = args.optional_unsigned_integer("typedAt");
  if (!typed_at) return ready_answer(command_failure(typed_at.error()));
  const auto at = static_cast<std::int64_t>(std::min<std::uint64_t>(typed_at->value_or(unix_millis_now()), INT64_MAX));
  return run_blocking([state = env.state, id = std::move(*group_id), text = std::move(*text), at]() -> CommandAnswer {
    auto open = open_account(state);
    if (!open) return command_failure(open.error());
    auto kept = core::set_composer_draft(*open->store, id, text, at);
    if (!kept) {
      spdlog::warn("[DRAFT] no se pudo guardar el borrador: {}", kept.error().message);
      return command_failure("No se pudo guardar lo que escribiste en esta conversación.");
    }
    return json_answer(*kept);
  });
}

}  // namespace corvetail::app
