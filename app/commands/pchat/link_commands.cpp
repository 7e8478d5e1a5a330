#include "app/commands/pchat/link_commands.hpp"

#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/pchat/links/chat_lookup.hpp"
#include "app/pchat/links/chat_safety_number.hpp"
#include "app/pchat/links/chat_settings.hpp"
#include "app/pchat/links/qr_svg.hpp"
#include "app/pchat/pchat_ui_events.hpp"

namespace corvetail::app {
namespace {

using ServicePtr = std::shared_ptr<pchat::PchatService>;

// Start-up sets the service before the interface opens; a command that still finds none is
// answered as a busy moment, never run half.
constexpr std::string_view kLinkServiceMissing = "El chat privado aún se está iniciando. Inténtalo de nuevo en unos segundos.";

void emit_link_event(const CommandEnv& env, const PchatUiEvent& event) {
  auto [name, payload] = pchat_ui_event_json(event);
  env.events->emit(name, std::move(payload));
}

// Runs `job` with the service on the blocking pool.
template <class Job>
CommandFuture with_link_service(const CommandEnv& env, Job job) {
  ServicePtr service = env.state.pchat_service;
  if (!service) return ready_answer(command_failure(std::string(kLinkServiceMissing)));
  return run_blocking([service = std::move(service), job = std::move(job)]() -> CommandAnswer { return job(*service); });
}

}  // namespace

std::span<const CommandEntry> pchat_link_commands() {
  static constexpr CommandEntry kTable[] = {
      {"pchat_qr_svg", pchat_qr_svg},
      {"pchat_safety_number", pchat_safety_number},
      {"pchat_set_verified", pchat_set_verified},
      {"pchat_get_settings", pchat_get_settings},
      {"pchat_set_allow_from_groups", pchat_set_allow_from_groups},
  };
  return kTable;
}

CommandFuture pchat_qr_svg(CommandEnv, CommandArgs args) {
  auto text = args.text("text");
  if (!text) return ready_answer(command_failure(text.error()));
  auto qr = pchat::qr_svg_path(*text);
  if (!qr) return ready_answer(command_failure(qr.error()));
  return ready_answer(json_answer(*qr));
}

CommandFuture pchat_safety_number(CommandEnv env, CommandArgs args) {
  auto chat_id = args.text("chatId");
  if (!chat_id) return ready_answer(command_failure(chat_id.error()));
  return with_link_service(env, [chat_id = *chat_id](pchat::PchatService& service) -> CommandAnswer {
    auto info = pchat::safety_number_info(service, chat_id);
    if (!info) return command_failure(info.error());
    return json_answer(*info);
  });
}

CommandFuture pchat_set_verified(CommandEnv env, CommandArgs args) {
  auto chat_id = args.text("chatId");
  if (!chat_id) return ready_answer(command_failure(chat_id.error()));
  auto verified = args.boolean("verified");
  if (!verified) return ready_answer(command_failure(verified.error()));
  return with_link_service(env, [env, chat_id = *chat_id, verified = *verified](pchat::PchatService& service) -> CommandAnswer {
    if (auto marked = pchat::set_chat_verified(service, chat_id, verified); !marked) return command_failure(marked.error());
    emit_link_event(env, pchat_ui::ChatsChanged{});
    return null_answer();
  });
}

CommandFuture pchat_get_settings(CommandEnv env, CommandArgs) {
  return with_link_service(env, [](pchat::PchatService& service) -> CommandAnswer {
    return json_answer(pchat::read_pchat_settings(service));
  });
}

CommandFuture pchat_set_allow_from_groups(CommandEnv env, CommandArgs args) {
  auto allow = args.boolean("allow");
  if (!allow) return ready_answer(command_failure(allow.error()));
  return with_link_service(env, [env, allow = *allow](pchat::PchatService& service) -> CommandAnswer {
    if (auto set = pchat::set_allow_from_groups(service, allow); !set) return command_failure(set.error());
    claim_for_this_account(*service.env().host_store(), "set/allow_from_groups");
    emit_link_event(env, pchat_ui::SettingsChanged{});
    return null_answer();
  });
}

}  // namespace corvetail::app
