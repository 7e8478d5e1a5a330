// `get_composer_draft` and `set_composer_draft`: the page hands over what the person typed in a
// conversation's composer and reads it back as the conversation opens, so that the text outlives
// the page, its address and the program's restarts. The answer to a draft kept says whether the
// conversation still takes one: false for a group left or deleted and a chat blocked or removed,
// whose draft the page then forgets.
#include <spdlog/spdlog.h>

#include "app/commands/messages/message_commands.hpp"
#include "app/commands/run_blocking.hpp"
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
  return run_blocking([state = env.state, id = std::move(*group_id), text = std::move(*text)]() -> CommandAnswer {
    auto open = open_account(state);
    if (!open) return command_failure(open.error());
    auto kept = core::set_composer_draft(*open->store, id, text);
    if (!kept) {
      spdlog::warn("[DRAFT] no se pudo guardar el borrador: {}", kept.error().message);
      return command_failure("No se pudo guardar lo que escribiste en esta conversación.");
    }
    return json_answer(*kept);
  });
}

}  // namespace corvetail::app
