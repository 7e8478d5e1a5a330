/*
 * Settles crossings one at a time after reducing them to one per waiting chat. A crossing whose
 * other side stays leads to accepting the filed request; otherwise the user's own request is sent
 * again, if the copy brings newer inbox details. Both paths read the stored state again before
 * acting, since it may have changed since the crossing was noted. Failures end that one crossing
 * and the loop goes on.
 */
#include "app/pchat/requests/crossed_requests.hpp"

#include <spdlog/spdlog.h>

#include <map>

#include "app/pchat/requests/request_again.hpp"
#include "app/pchat/requests/request_preview.hpp"
#include "app/pchat/requests/resolve_request.hpp"
#include "app/pchat/requests/waiting_chat_withdrawal.hpp"
#include "app/program/log_text.hpp"
#include "core/store/pchat_requests.hpp"

namespace corvetail::app::pchat {
namespace {

using inbox_outcome::Crossed;

constexpr std::size_t kInboxBytes = 24;

/// Their request was filed; it is accepted, and the user's waiting chat gives way as it opens.
p2p::Task<void> join_theirs(std::shared_ptr<PchatService> service, Crossed crossed, RequestRoads roads) {
  PchatEnv& env = service->env();
  auto request = core::get_chat_request(*env.host_store(), crossed.their_chat_id);
  // A request that cannot be read, is gone or is no longer pending ends here quietly, so an answer
  // already given is not repeated.
  if (!request || !*request || (*request)->status != core::kChatRequestPending) co_return;
  if (!waits_for_answer(*env.host_store(), crossed.own_chat_id)) {
    // The user's chat no longer waits: theirs is an ordinary request on the list.
    env.host_notify_ui(pchat_ui::RequestsChanged{});
    co_return;
  }
  auto accepting = accept_chat_request(service, std::move(**request), std::move(roads), LinkRule::Waived);
  auto accepted = co_await std::move(accepting);
  if (!accepted) {
    spdlog::info("[PCHAT] la solicitud del chat {} queda en la lista: {}", short_id(crossed.their_chat_id),
                 accepted.error());
    // The request stays filed after a failed accept, so the interface is told to show it.
    env.host_notify_ui(pchat_ui::RequestsChanged{});
  }
}

/// When the person made what named the inbox the user's request last went to; 0 unknown.
std::int64_t inbox_named_at(PchatService& service, const std::string& chat_id) {
  auto stored = service.config_get("pchat:req:" + chat_id);
  // With 0 for a missing or unreadable entry, any copy with a positive time counts as newer.
  if (!stored) return 0;
  auto info = read_req_info(*stored);
  return info ? info->recipient_inbox_at : 0;
}

/// One crossing per waiting chat, in the order the chats were first crossed: a filed request of
/// theirs (it is to be accepted), else their latest copy.
std::vector<Crossed> one_per_chat(std::vector<Crossed> crossings) {
  std::vector<Crossed> chosen;
  std::map<std::string, std::size_t> place;
  for (Crossed& crossed : crossings) {
    // try_emplace stores the index the next element will get; for a chat already seen it changes
    // nothing and returns the earlier index.
    const auto [at, first] = place.try_emplace(crossed.own_chat_id, chosen.size());
    if (first) {
      chosen.push_back(std::move(crossed));
      continue;
    }
    Crossed& kept = chosen[at->second];
    // Unfiled copies made at 100, 300 and 200 leave the one from 300. A filed request replaces any
    // unfiled copy, even a later one, and is then never replaced.
    if (!kept.theirs_stays && (crossed.theirs_stays || crossed.their_made_at > kept.their_made_at)) {
      kept = std::move(crossed);
    }
  }
  return chosen;
}

}  // namespace

p2p::Task<void> ask_them_again(std::shared_ptr<PchatService> service, Crossed crossed) {
  const std::int64_t named_at = inbox_named_at(*service, crossed.own_chat_id);
  // Equal times count as old: with an inbox named at 500, a copy made at 500 sends nothing and one
  // made at 501 goes on.
  if (crossed.their_made_at <= named_at) {
    spdlog::debug("[PCHAT] la solicitud del chat {}, cruzada con una copia anterior de la del chat {}, no se pide otra vez",
                  short_id(crossed.own_chat_id), short_id(crossed.their_chat_id));
    co_return;
  }
  RequestChanges changes;
  // Without an address of the exact length and a key, changes.inbox stays unset, yet the request
  // is still sent again.
  if (crossed.reply_inbox_addr.size() == kInboxBytes && !crossed.reply_kem_pk.empty()) {
    changes.inbox =
        RecipientInbox{std::move(crossed.reply_inbox_addr), std::move(crossed.reply_kem_pk), crossed.their_made_at};
  }
  auto sending = send_request_again(service, crossed.own_chat_id, std::move(changes));
  auto sent = co_await std::move(sending);
  if (!sent) {
    spdlog::info("[PCHAT] la solicitud del chat {} no se pudo pedir otra vez: {}", short_id(crossed.own_chat_id),
                 sent.error());
    co_return;
  }
  spdlog::info("[PCHAT] solicitud del chat {}, cruzada con la del chat {}, pedida otra vez: entregada en {} de {} nodos",
               short_id(crossed.own_chat_id), short_id(crossed.their_chat_id), sent->took, sent->nodes);
}

p2p::Task<void> settle_crossed_requests(std::shared_ptr<PchatService> service, std::vector<Crossed> crossings,
                                        RequestRoads roads) {
  for (Crossed& crossed : one_per_chat(std::move(crossings))) {
    if (crossed.theirs_stays) {
      // roads is copied for each crossing, because a later one in the same pass may need it too.
      auto joining = join_theirs(service, std::move(crossed), roads);
      co_await std::move(joining);
    } else {
      auto asking = ask_them_again(service, std::move(crossed));
      co_await std::move(asking);
    }
  }
}

}  // namespace corvetail::app::pchat
