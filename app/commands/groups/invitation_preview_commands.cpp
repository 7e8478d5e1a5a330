// The three previews: a file on disk, pasted JSON text, a join link. A preview writes nothing.
#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/groups/invitation_answers.hpp"
#include "app/commands/groups/invitation_file.hpp"
#include "app/commands/run_blocking.hpp"
#include "core/invitation/join_link.hpp"

namespace corvetail::app {
namespace {

constexpr const char* kNoLinkInvitation = "El enlace no transporta una invitación válida";

// Common end of the file and pasted text previews, run on a worker. The store is needed because a
// preview also reports what this node already has, such as membership, a key or a saved
// invitation.
CommandAnswer preview_text(const CommandEnv& env, const std::string& text) {
  auto store = command_store(env);
  if (!store) return command_failure(store.error());
  auto preview = core::preview_invitation_content(text, **store);
  if (!preview) return command_failure(preview.error().message);
  return json_answer(*preview);
}

}  // namespace

CommandFuture parse_invitation_file(CommandEnv env, CommandArgs args) {
  auto path = args.text("path");
  if (!path) return ready_answer(command_failure(path.error()));
  return run_blocking([env = std::move(env), path = std::move(*path)]() -> CommandAnswer {
    // The size limit applies before any parsing, and a read failure is answered with its own
    // sentence without opening the store.
    auto bytes = read_invitation_file(path);
    if (!bytes) return command_failure(bytes.error());
    return preview_text(env, *bytes);
  });
}

CommandFuture parse_invitation_content(CommandEnv env, CommandArgs args) {
  auto content = args.text("content");
  if (!content) return ready_answer(command_failure(content.error()));
  // The text is moved into the lambda, which may outlive this call; `preview_text` only borrows it
  // while the lambda runs.
  return run_blocking(
      [env = std::move(env), content = std::move(*content)] { return preview_text(env, content); });
}

CommandFuture parse_deep_link_invitation(CommandEnv env, CommandArgs args) {
  auto url = args.text("url");
  if (!url) return ready_answer(command_failure(url.error()));
  // Parsing needs no store, so a link without an invitation is refused before a worker is used.
  auto invitation = core::parse_join_link(*url);
  if (!invitation) return ready_answer(command_failure(kNoLinkInvitation));
  return run_blocking([env = std::move(env), invitation = std::move(*invitation)]() -> CommandAnswer {
    auto store = command_store(env);
    if (!store) return command_failure(store.error());
    // The link is already parsed, so this calls `preview_invitation` directly; unlike the text
    // route, it has no parse error left to handle.
    return json_answer(core::preview_invitation(invitation, **store));
  });
}

}  // namespace corvetail::app
