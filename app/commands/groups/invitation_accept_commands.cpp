// The three accepts: a file on disk, pasted JSON text, a join link. Each reads the invitation,
// checks its format tag, and hands the ticked groups to `save_invitation_groups`.
#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/groups/invitation_accept.hpp"
#include "app/commands/groups/invitation_file.hpp"
#include "app/commands/run_blocking.hpp"
#include "core/invitation/invitation_json.hpp"
#include "core/invitation/invitation_refusal.hpp"
#include "core/invitation/join_link.hpp"

namespace corvetail::app {
namespace {

// Shared last step of the three accepts. Only a failure of the whole call becomes a command
// failure; a problem with one group stays in that group's `error` member, so an answer that counts
// as a success can still list groups that were not handled.
CommandAnswer accept(const CommandEnv& env, const core::CorveInvitation& invitation,
                     const std::vector<std::string>& selected) {
  auto results = save_invitation_groups(invitation, selected, env);
  if (!results) return command_failure(results.error());
  return json_answer(*results);
}

// Both the file and the pasted text end up here, already on a worker. A failed parse carries no
// reason of its own, so `invitation_refusal` looks at the same text again to choose the sentence.
CommandAnswer accept_text(const CommandEnv& env, const std::string& text, const std::vector<std::string>& selected) {
  auto invitation = core::read_invitation_json(text);
  if (!invitation) return command_failure(core::invitation_refusal(text));
  // The tag must match exactly, and it is compared before anything is stored, so a refused format
  // leaves the node as it was.
  if (invitation->format != core::kInvitationFormat) {
    return command_failure("Formato no reconocido: " + invitation->format);
  }
  return accept(env, *invitation, selected);
}

}  // namespace

CommandFuture accept_invitation(CommandEnv env, CommandArgs args) {
  auto path = args.text("path");
  if (!path) return ready_answer(command_failure(path.error()));
  auto selected = args.text_list("groupIds");
  if (!selected) return ready_answer(command_failure(selected.error()));
  // The arguments were read first, so a missing one is answered without starting a worker. The
  // lambda owns what it uses, because it can run after this function has returned.
  return run_blocking([env = std::move(env), path = std::move(*path), selected = std::move(*selected)]() -> CommandAnswer {
    // The preview's size limit holds here too: what could not be previewed is not accepted.
    auto bytes = read_invitation_file(path);
    if (!bytes) return command_failure(bytes.error());
    return accept_text(env, *bytes, selected);
  });
}

CommandFuture accept_invitation_content(CommandEnv env, CommandArgs args) {
  auto content = args.text("content");
  if (!content) return ready_answer(command_failure(content.error()));
  auto selected = args.text_list("groupIds");
  if (!selected) return ready_answer(command_failure(selected.error()));
  return run_blocking([env = std::move(env), content = std::move(*content), selected = std::move(*selected)] {
    return accept_text(env, content, selected);
  });
}

// The link is parsed before the worker starts, so one that carries no invitation is answered at
// once; the worker gets the parsed invitation instead of text.
CommandFuture accept_deep_link_invitation(CommandEnv env, CommandArgs args) {
  auto url = args.text("url");
  if (!url) return ready_answer(command_failure(url.error()));
  auto selected = args.text_list("groupIds");
  if (!selected) return ready_answer(command_failure(selected.error()));
  auto invitation = core::parse_join_link(*url);
  if (!invitation) return ready_answer(command_failure("El enlace no transporta una invitación válida"));
  return run_blocking([env = std::move(env), invitation = std::move(*invitation), selected = std::move(*selected)] {
    return accept(env, invitation, selected);
  });
}

}  // namespace corvetail::app
