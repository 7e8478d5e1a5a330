// A text message (or a text reply) into a group or a private chat: stored and sealed, published
// sealed (a send waits in the live outbox until someone of the group or chat listens), queued
// for the Nerve nodes, and answered at once as the interface shows it. A text longer than gossip
// and the Nerve nodes carry, or one the live outbox has no room to keep, is refused before
// anything is stored. A text into a private chat that gave way to the person's goes into the
// chat that took its place.
//
// A text may come with its send id (`sendId`, 32 hexadecimal digits the page drew as the person
// pressed Enviar). The page offers a text again under the same id whenever it cannot know whether
// the program took it (core/store/sent_texts.hpp): a send id already kept is answered with the
// message its first send made, or null when that message was withdrawn since, and sends nothing.
// A repeat that carries another conversation, text or reply than that message is no repeat: it is
// refused in words, and the text comes back to the person, who sends it again under a new id. A
// send whose id cannot be kept is refused too: sent without it, its repeat would go twice.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "app/commands/messages/message_commands.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/outbound/live_send.hpp"
#include "app/outbound/nerve_push.hpp"
#include "app/outbound/own_seal_hooks.hpp"
#include "app/pchat/requests/pchat_image_preview.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "app/runtime/async_mutex.hpp"
#include "app/state/media/message_view.hpp"
#include "app/state/open_account.hpp"
#include "core/messaging/group_send.hpp"
#include "core/store/messages_delete.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/sent_texts.hpp"
#include "p2p/core/task.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

MessageInfo sent_message_info(const core::ChatMessage& message, const p2p::PeerId& own_peer) {
  MessageInfo info;
  info.id = message.id;
  info.group_id = message.group_id;
  info.sender_name = message.sender_name;
  info.sender_peer_id = own_peer.to_base58();
  info.text = message.text;
  info.timestamp = message.timestamp;
  info.time_str = local_time_of_day(message.timestamp);
  info.is_own = true;
  info.reply_to_id = message.reply_to_id;
  return info;
}

constexpr std::size_t kSendIdDigits = 32;
constexpr const char* kSendUnread = "No se pudo comprobar si este texto ya había salido: inténtalo de nuevo.";
constexpr const char* kSendIdUnkept =
    "No se envió: no se pudo apuntar este envío, y sin eso podría salir dos veces. Inténtalo de nuevo.";
// What a refused repeat says after the way it differs: the text is back where it was written.
constexpr const char* kSendAgain = ": este no salió. Pulsa Enviar para mandarlo.";
// The first send's text is quoted up to this many bytes.
constexpr std::size_t kQuotedTextBytes = 60;

bool well_formed_send_id(std::string_view id) {
  return id.size() == kSendIdDigits &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The text in quotes, its first kQuotedTextBytes only, cut at a character and before the spaces there.
std::string in_quotes(std::string_view text) {
  auto shown = utf8_prefix(text, kQuotedTextBytes);
  if (shown.size() == text.size()) return "«" + std::string(text) + "»";
  while (!shown.empty() && shown.back() == ' ') shown.remove_suffix(1);
  return "«" + std::string(shown) + "…»";
}

// Why a text offered again under a kept send id is not the send it names, or nothing when it is.
// `asked_group` is the conversation the call named, `draft` the send as it would go (a private
// chat that gave way names the chat that took its place there); the kept send may have gone into
// either. A message withdrawn since is known by its conversation alone.
std::optional<std::string> repeat_refusal(const core::SentText& sent, const std::optional<core::ChatMessage>& first,
                                          std::string_view asked_group, const core::TextDraft& draft) {
  if (sent.group_id != asked_group && sent.group_id != draft.group_id) {
    return std::string("Este envío ya salió en otra conversación") + kSendAgain;
  }
  if (!first) return std::nullopt;
  if (first->text != draft.text) return "Este envío ya salió con otro texto, " + in_quotes(first->text) + kSendAgain;
  if (first->reply_to_id != draft.reply_to_id) {
    return std::string(first->reply_to_id.empty() ? "Este envío ya salió sin responder a ningún mensaje"
                                                   : "Este envío ya salió respondiendo a otro mensaje") +
           kSendAgain;
  }
  return std::nullopt;
}

// The answer to a text offered again: what its first send made, as that send answered it, or the
// refusal of a call that is no repeat of it.
CommandAnswer sent_before(core::SqliteStore& store, const core::SentText& sent, std::string_view asked_group,
                          const core::TextDraft& draft, const p2p::PeerId& own_peer) {
  auto message = core::get_message(store, sent.group_id, sent.message_id);
  if (!message) {
    spdlog::warn("[SEND] no se pudo leer el mensaje de un envío repetido: {}", message.error().message);
    return command_failure(kSendUnread);
  }
  if (auto refused = repeat_refusal(sent, *message, asked_group, draft)) return command_failure(*refused);
  if (!*message) return null_answer();
  return json_answer(sent_message_info(**message, own_peer));
}

// Whether the send holds the chat places: it goes into a private chat, or one that gave way.
bool goes_into_private_chat(const AppState& state, const std::string& group_id) {
  return state.private_chat_ids->lists(group_id) || state.pchat_service->chat_places().gave_way(group_id);
}

// The message is stored, sealed and published on a thread of the blocking pool; the private
// chat's preview is offered back on the runtime's thread, where its re-send can start as a task.
// A text into a private chat holds the chat places meanwhile, so that the chat gives way to the
// person's only before or after it, and goes into the chat that took its place when it gave way
// before (pchat/service/chat_places.hpp): the answer names the chat it went into.
p2p::Task<CommandAnswer> send_then_offer_preview(AppState state, core::TextDraft draft, std::string send_id) {
  const std::string asked_group = draft.group_id;
  AsyncMutex::Guard places;
  if (state.pchat_service && goes_into_private_chat(state, draft.group_id)) {
    auto holding = state.pchat_service->chat_places().hold();
    places = co_await std::move(holding);
    draft.group_id = state.pchat_service->chat_places().in_place_of(std::move(draft.group_id));
  }
  auto sent = std::make_shared<std::optional<core::ChatMessage>>();
  auto sending = run_blocking([state, asked_group, draft = std::move(draft), send_id = std::move(send_id),
                               sent]() -> CommandAnswer {
    auto open = open_account(state);
    if (!open) return command_failure(open.error());
    const auto& own_peer = open->identity->peer_id;
    std::unique_lock<std::mutex> one_at_a_time;
    if (!send_id.empty()) {
      one_at_a_time = std::unique_lock(*state.own_text_sends);
      auto held = core::find_sent_text(*open->store, send_id);
      if (!held) {
        spdlog::warn("[SEND] no se pudo leer si un envío ya salió: {}", held.error().message);
        return command_failure(kSendUnread);
      }
      if (*held) return sent_before(*open->store, **held, asked_group, draft, own_peer);
    }
    // Refused before anything is stored: the composer keeps the text.
    if (auto refused = live_send_refusal(state, draft.group_id)) return command_failure(*refused);
    const Bytes own_bytes = own_peer.to_bytes();
    const auto message = core::compose_text_message(draft, own_bytes, state.account->display_name());
    auto outgoing = core::seal_for_group(*open->store, open->identity->keypair, message, own_seal_hooks(state, own_bytes));
    if (!outgoing) return command_failure(core::seal_refusal_text(outgoing.error()));
    // Kept as soon as the message is: a repeat that comes after this moment finds it. Unkept, the
    // message goes back out of the store before anything of it went.
    const bool kept = !send_id.empty();
    if (kept) {
      if (auto noted = core::keep_sent_text(*open->store, send_id, {draft.group_id, message.id}, message.timestamp); !noted) {
        spdlog::warn("[SEND] no se pudo guardar el id de un envío, que no sale: {}", noted.error().message);
        (void)core::delete_message(*open->store, draft.group_id, message.id);
        return command_failure(kSendIdUnkept);
      }
    }
    if (auto refused = publish_stored_live_send(state, draft.group_id, message.id, outgoing->envelope)) {
      // Not sent, so not kept either: a message left in the store would reach members by history
      // while the sender was told it did not go.
      (void)core::delete_message(*open->store, draft.group_id, message.id);
      if (kept) (void)core::forget_sent_text(*open->store, send_id);
      return command_failure(*refused);
    }
    queue_nerve_push(state, message.id, draft.group_id, outgoing->envelope);
    *sent = message;
    return json_answer(sent_message_info(message, own_peer));
  });
  CommandAnswer answer = co_await std::move(sending);
  if (*sent) pchat::note_chat_request_preview(state, **sent);
  co_return answer;
}

}  // namespace

CommandFuture send_message(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto text = args.text("text");
  if (!text) return ready_answer(command_failure(text.error()));
  auto reply_to = args.optional_text("replyToId");
  if (!reply_to) return ready_answer(command_failure(reply_to.error()));
  auto send_id = args.optional_text("sendId");
  if (!send_id) return ready_answer(command_failure(send_id.error()));
  if (*send_id && !well_formed_send_id(**send_id)) {
    return ready_answer(command_failure("No se envió: el envío llegó con un identificador que no es válido."));
  }
  if (text->size() > core::kMaxMessageTextBytes) {
    return ready_answer(command_failure(core::seal_refusal_text({core::SealRefusal::TooLong})));
  }
  core::TextDraft draft{std::move(*group_id), std::move(*text), reply_to->value_or("")};
  return p2p::boxed(send_then_offer_preview(env.state, std::move(draft), send_id->value_or("")));
}

}  // namespace corvetail::app
