/*
 * Answers the private chat's commands for own links, inbox renewal, someone else's link, QR codes,
 * safety numbers and settings. Handlers that take arguments check them before they look for the
 * service, so a malformed call is told what is wrong with it even during start-up. Blocking work
 * goes through with_link_service to the blocking pool; making a link, renewing the inbox and
 * asking through a link await other tasks, so they run as coroutines that hold their own share of
 * the service. A failed step becomes command_failure, a successful one a JSON record or null.
 */
#include "app/commands/pchat/link_commands.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/pchat/request_status.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/pchat/chat_link_preview.hpp"
#include "app/pchat/links/chat_links.hpp"
#include "app/pchat/links/chat_lookup.hpp"
#include "app/pchat/links/chat_safety_number.hpp"
#include "app/pchat/links/chat_settings.hpp"
#include "app/pchat/links/inbox_renewal.hpp"
#include "app/pchat/links/link_request.hpp"
#include "app/pchat/links/link_revocation.hpp"
#include "app/pchat/links/qr_svg.hpp"
#include "app/pchat/nodes/delivery_publication.hpp"
#include "app/pchat/pchat_ui_events.hpp"
#include "app/pchat/requests/inbox_poll.hpp"
#include "app/pchat/requests/resolve_roads.hpp"
#include "core/store/foreign_claims.hpp"
#include "p2p/core/task.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {
namespace {

using LinkServicePtr = std::shared_ptr<pchat::PchatService>;

// Start-up sets the service before the interface opens; a command that still finds none is
// answered as a busy moment, never run half.
constexpr std::string_view kLinkServiceMissing = "El chat privado aún se está iniciando. Inténtalo de nuevo en unos segundos.";

// Callers emit only after their write has succeeded, so a listener that reads again on the event
// finds the new value, and a failed write announces nothing.
void emit_link_event(const CommandEnv& env, const PchatUiEvent& event) {
  auto [name, payload] = pchat_ui_event_json(event);
  env.events->emit(name, std::move(payload));
}

// Runs `job` with the service on the blocking pool.
template <class Job>
CommandFuture with_link_service(const CommandEnv& env, Job job) {
  // The closure takes its own share of the service, so the reference the job receives stays valid
  // until the job ends, even if the state lets go of its pointer meanwhile.
  LinkServicePtr service = env.state.pchat_service;
  if (!service) return ready_answer(command_failure(std::string(kLinkServiceMissing)));
  // This closure is not mutable, so the job is called as const: it can read what it captured but
  // not move it out.
  return run_blocking([service = std::move(service), job = std::move(job)]() -> CommandAnswer { return job(*service); });
}

std::string own_display_name(const CommandEnv& env) { return env.state.account->display_name(); }

// The link points at the inbox its delivery record names, so the record goes out first when
// it is due; without it the link is still made (the record follows with the next upkeep).
p2p::Task<CommandAnswer> publish_then_make_link(CommandEnv env, LinkServicePtr service, std::uint32_t kind) {
  if (pchat::delivery_needs_republish(*service)) {
    auto publishing = pchat::publish_delivery_record(service);
    if (auto published = co_await std::move(publishing); !published) {
      spdlog::info("[PCHAT] el enlace se crea sin haber publicado el buzón: {}", published.error());
    }
  }
  // The display name is read here, while the closure is built, so the job on the pool no longer
  // needs env. A failed publication above ends in the log and still reaches this step.
  auto making = run_blocking([service, kind, name = own_display_name(env)]() -> CommandAnswer {
    auto link = pchat::create_my_link(*service, kind, name, pchat::draw_os_link_number);
    if (!link) return command_failure(link.error());
    return json_answer(*link);
  });
  co_return co_await std::move(making);
}

// Accepting the owner's pending request waits on its notice and its deletions as an accept from
// the list does.
pchat::LinkRequestRoads link_request_roads(const LinkServicePtr& service) {
  // Building the roads reads nothing yet: each call of the lambda makes a new pre-read task, and
  // its captured pointer keeps the service alive for as long as the roads exist.
  return pchat::LinkRequestRoads{[service] { return p2p::boxed(pchat::pre_read_inbox(service)); },
                                 pchat::live_request_roads(service)};
}

p2p::Task<CommandAnswer> renew_inbox_task(LinkServicePtr service) {
  auto renewing = pchat::renew_inbox(std::move(service));
  auto renewed = co_await std::move(renewing);
  if (!renewed) co_return command_failure(std::move(renewed.error()));
  spdlog::info("[PCHAT] bandeja renovada: época {}, {} enlaces revocados, limpieza {}", renewed->epoch,
               renewed->revoked_links, renewed->cleanup_complete ? "completa" : "pendiente");
  // A renewal whose clean-up is still pending also answers null; only the log line above tells the
  // two cases apart.
  co_return null_answer();
}

p2p::Task<CommandAnswer> request_from_link_task(LinkServicePtr service, std::string url) {
  // The roads copy the service pointer, so they must be built before the next line moves it away;
  // the other way round they would hold an empty pointer.
  auto roads = link_request_roads(service);
  auto asking = pchat::request_chat_from_link(std::move(service), std::move(url), std::move(roads));
  auto outcome = co_await std::move(asking);
  // Only an error fails the command. An outcome that says the chat is unavailable is a normal
  // answer, with its reason word in the record.
  if (!outcome) co_return command_failure(std::move(outcome.error()));
  co_return json_answer(request_status_record(*outcome));
}

}  // namespace

std::span<const CommandEntry> pchat_link_commands() {
  // Static storage keeps the returned span valid for the whole run; a plain local array would be
  // gone when the function returns.
  static constexpr CommandEntry kTable[] = {
      {"pchat_my_link", pchat_my_link},
      {"pchat_list_my_links", pchat_list_my_links},
      {"pchat_revoke_link", pchat_revoke_link},
      {"pchat_mark_link_given", pchat_mark_link_given},
      {"pchat_renew_inbox", pchat_renew_inbox},
      {"pchat_parse_link", pchat_parse_link},
      {"pchat_request_from_link", pchat_request_from_link},
      {"pchat_qr_svg", pchat_qr_svg},
      {"pchat_safety_number", pchat_safety_number},
      {"pchat_set_verified", pchat_set_verified},
      {"pchat_get_settings", pchat_get_settings},
      {"pchat_set_allow_from_groups", pchat_set_allow_from_groups},
  };
  return kTable;
}

CommandFuture pchat_my_link(CommandEnv env, CommandArgs args) {
  auto word = args.text("kind");
  if (!word) return ready_answer(command_failure(word.error()));
  const auto kind = pchat::link_kind_of_word(*word);
  // This tests whether the word named a kind, not the kind's number, so a kind numbered 0 would
  // pass.
  if (!kind) return ready_answer(command_failure("La clase de enlace no es válida."));
  LinkServicePtr service = env.state.pchat_service;
  if (!service) return ready_answer(command_failure(std::string(kLinkServiceMissing)));
  return p2p::boxed(publish_then_make_link(env, std::move(service), *kind));
}

CommandFuture pchat_list_my_links(CommandEnv env, CommandArgs) {
  // The name is read from the account before the service is checked, so the account must be there
  // even when the answer is that the service is missing.
  return with_link_service(env, [name = own_display_name(env)](pchat::PchatService& service) -> CommandAnswer {
    auto links = pchat::list_my_links(service, name);
    if (!links) return command_failure(links.error());
    return json_answer(*links);
  });
}

CommandFuture pchat_revoke_link(CommandEnv env, CommandArgs args) {
  auto text = args.text("urlOrToken");
  if (!text) return ready_answer(command_failure(text.error()));
  // The text goes on unchanged: whether it is a URL or a token is left to revoke_link, and this
  // handler emits no event of its own.
  return with_link_service(env, [text = std::move(*text)](pchat::PchatService& service) -> CommandAnswer {
    auto revoked = pchat::revoke_link(service, text);
    if (!revoked) return command_failure(revoked.error());
    return null_answer();
  });
}

CommandFuture pchat_mark_link_given(CommandEnv env, CommandArgs args) {
  auto url = args.text("url");
  if (!url) return ready_answer(command_failure(url.error()));
  return with_link_service(env, [url = std::move(*url)](pchat::PchatService& service) -> CommandAnswer {
    auto marked = pchat::mark_link_given(service, url);
    if (!marked) return command_failure(marked.error());
    return null_answer();
  });
}

CommandFuture pchat_renew_inbox(CommandEnv env, CommandArgs) {
  LinkServicePtr service = env.state.pchat_service;
  if (!service) return ready_answer(command_failure(std::string(kLinkServiceMissing)));
  return p2p::boxed(renew_inbox_task(std::move(service)));
}

CommandFuture pchat_parse_link(CommandEnv env, CommandArgs args) {
  auto url = args.text("url");
  if (!url) return ready_answer(command_failure(url.error()));
  return with_link_service(env, [url = *url](pchat::PchatService& service) -> CommandAnswer {
    auto& host = service.env();
    const Bytes own_peer = p2p::PeerId::from_public_key(host.host_identity_keypair().public_key()).to_bytes();
    // A clock before the epoch counts as 0. Cast directly, -5 would become 18446744073709551611, a
    // moment far in the future, and would distort any comparison with the link's times.
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(host.host_now(), 0));
    return json_answer(chat_link_preview(url, own_peer, now, *host.host_store()));
  });
}

CommandFuture pchat_request_from_link(CommandEnv env, CommandArgs args) {
  auto url = args.text("url");
  if (!url) return ready_answer(command_failure(url.error()));
  LinkServicePtr service = env.state.pchat_service;
  if (!service) return ready_answer(command_failure(std::string(kLinkServiceMissing)));
  return p2p::boxed(request_from_link_task(std::move(service), std::move(*url)));
}

CommandFuture pchat_qr_svg(CommandEnv, CommandArgs args) {
  auto text = args.text("text");
  if (!text) return ready_answer(command_failure(text.error()));
  // The code is drawn at once on the calling thread, from the text alone. It needs no service, so
  // it also works while the private chat is still starting.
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
    // Reached only when the mark was stored; the failure branch above returns first, so the chat
    // list is not refreshed for nothing.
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
    // The order matters: store the choice, then claim its key for the account, then announce it. A
    // failed write returns before the claim, so no device is told of a choice that was not kept.
    core::claim_foreign_key(*service.env().host_store(), "set/allow_from_groups");
    emit_link_event(env, pchat_ui::SettingsChanged{});
    return null_answer();
  });
}

}  // namespace corvetail::app
