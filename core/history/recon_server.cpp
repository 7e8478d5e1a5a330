/*
 * Answers reconciliation requests in two stages. On arrival a request is classified, checked and
 * admitted by its limiter, and each refusal there is answered at once; an admitted one becomes a
 * job of the preparation permit. When its turn comes, the job settles the form in which the scope
 * may leave, builds the round or fetch answer from the store, logs one line and answers. The form
 * decides both which keys a round compares and which rows a fetch hands over, so the two must
 * agree.
 */
#include "core/history/history_settings.hpp"
#include "core/history/recon_server.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/node/sync_payload_lists.hpp"
#include "core/recon/recon_engine.hpp"
#include "core/store/messages_read.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

using recon::RefusalReason;

// Both labels are string literals, so the view stays valid in the queued job after the request has
// been moved; the job also compares it to choose its log line.
std::string_view op_label(const recon::Request& request) {
  return std::holds_alternative<recon::Fetch>(request.op) ? "pedir" : "ronda";
}

recon::Response refused(RefusalReason reason) { return recon::Response{recon::Refused::because(reason)}; }

// `fetch` has to match the limiter that refused, since the policy is looked up again here only to
// quote its caps; the counts come from the refusal itself.
std::string limit_reason(const ServeRefusal& refusal, RequesterClass klass, bool fetch) {
  const auto policy = fetch ? page_policy(klass) : round_policy(klass);
  switch (refusal.kind) {
    case RefusalKind::Metered: return "red medida: con datos no se sirve";
    case RefusalKind::Rate:
      return fmt::format("ritmo: {} {} pedidas en 60 s, tope {}", refusal.window_count, fetch ? "páginas" : "rondas",
                         policy.max_per_window);
    case RefusalKind::ClassCap: break;
  }
  return fmt::format("tope de cola: {} en curso de la clase, tope {}", refusal.class_in_flight, policy.max_in_flight);
}

/// A private chat is reconciled over the rows its re-sealed pages would carry: the own ones and
/// the other side's sealed ones. Nothing is read in the empty form.
Result<std::vector<MessageKey>> served_keys(SqliteStore& store, std::string_view group_id, const ServedForm& form) {
  // This filter goes hand in hand with `served_row`: a key listed here whose row that function
  // drops would be announced in rounds and then reported unavailable when fetched.
  switch (form.decision.kind) {
    case PageDecision::Kind::Empty:
    case PageDecision::Kind::ChatForPartner: return std::vector<MessageKey>{};  // never the form here
    case PageDecision::Kind::PrivateChat:
      return list_message_keys(store, group_id, MessageKeyFilter::own_or_enveloped(form.account));
    case PageDecision::Kind::GroupForOwnDevice:
    case PageDecision::Kind::GroupForOthers: break;
  }
  return list_message_keys(store, group_id, MessageKeyFilter::all());
}

/// One asked row in the form it may leave; nothing when it may not.
std::optional<ChatMessage> served_row(ChatMessage row, const ServedForm& form) {
  // Group rows leave untouched. A private chat's row goes through the re-sealing as a list of one,
  // and an empty result means it may not leave; `decision.chat` must be set for that kind.
  if (form.decision.kind != PageDecision::Kind::PrivateChat) return row;
  auto kept = reseal_chat_messages_for_sibling({std::move(row)}, *form.decision.chat, form.account, form.identity);
  if (kept.messages.empty()) return std::nullopt;
  return std::move(kept.messages.front());
}

// Builds the whole sorted key set anew for each round; only the requester's id index is carried
// over between rounds. A failed store read is returned as an error, whereas a round that cannot be
// answered comes back as an ordinary prepared answer holding a refusal.
Result<PreparedRecon> answer_round(SqliteStore& store, const p2p::PeerId& requester, std::string_view group_id,
                                   const recon::Reconcile& round, const ServedForm& form, ReconIdMemo& recon_ids) {
  auto keys = served_keys(store, group_id, form);
  if (!keys) return tl::unexpected(keys.error());
  std::vector<ReconItem> items;
  items.reserve(keys->size());
  for (const auto& key : *keys) items.push_back(ReconItem{static_cast<std::uint64_t>(key.timestamp), Bytes(key.id.begin(), key.id.end())});
  // The items go to `respond` in the order of `ReconItem` itself, whatever order the store listed
  // them in.
  std::sort(items.begin(), items.end());
  PreparedRecon prepared;
  prepared.total = items.size();
  const Bytes peer = requester.to_bytes();
  ReconIdIndex ids = recon_ids.take(peer, round.key);
  auto reply = respond(items, ids, round.want, round.payload, ReconLimits{});
  // Given back before the reply is examined, so a round that ends in a refusal also leaves the
  // session's ids in the memo.
  recon_ids.keep(peer, std::move(ids));
  if (!reply) {
    const auto reason = reply.error().kind == ReconError::Kind::UnknownFingerprintAlgorithm ? RefusalReason::UnknownAlgorithm
                                                                                          : RefusalReason::BadRequest;
    prepared.response = refused(reason);
    return prepared;
  }
  // Read before the reply is moved into the response on the next line.
  prepared.bytes = reply->size();
  prepared.response = recon::Response{recon::ReconcileReply{std::move(*reply), prepared.total}};
  return prepared;
}

// Walks the asked items in order and stops at the first that does not fit. Items from there on are
// neither sent nor listed as unavailable; `has_more` tells the asker that some were left.
Result<PreparedRecon> answer_fetch(SqliteStore& store, std::string_view group_id, const recon::Fetch& fetch,
                                   AnswerCaps caps, const ServedForm& form) {
  PreparedRecon prepared;
  prepared.asked = fetch.items.size();
  recon::FetchReply reply;
  for (const auto& item : fetch.items) {
    // Only rows sent count towards the cap, not missing ones. With a cap of 2 and three items
    // asked, two served rows leave the third unread and mark the answer truncated; with just two
    // asked the loop ends first and it is not.
    if (prepared.rows >= caps.rows) {
      prepared.truncated = true;
      break;
    }
    std::optional<ChatMessage> served;
    if (form.decision.kind != PageDecision::Kind::Empty) {
      auto row =
          get_message(store, group_id, std::string_view(reinterpret_cast<const char*>(item.id.data()), item.id.size()));
      // A store failure drops the whole answer, while a row that is simply not there falls through
      // and is counted as missing.
      if (!row) return tl::unexpected(row.error());
      if (*row) served = served_row(std::move(**row), form);
    }
    if (!served) {
      ++prepared.missing;
      reply.unavailable.push_back(item);
      continue;
    }
    const Bytes encoded = encode_chat_message(*served);
    // Each row weighs its encoding plus 4 bytes. With a cap of 1000 and 900 bytes gathered, a row
    // of 96 still fits (900 + 4 + 96 = 1000) and one of 97 does not. The first row is exempt,
    // since a row larger than the cap would otherwise never be sent however often it was asked
    // for.
    if (prepared.rows > 0 && reply.messages_data.size() + 4 + encoded.size() > caps.bytes) {
      prepared.truncated = true;
      break;
    }
    append_frame(reply.messages_data, encoded);
    ++prepared.rows;
  }
  reply.has_more = prepared.truncated;
  prepared.bytes = reply.messages_data.size();
  prepared.response = recon::Response{std::move(reply)};
  return prepared;
}

}  // namespace

// Has to pass before `prepare_recon_answer` is called: that function takes whatever is not a round
// for a fetch, and `std::get` throws on any other operation.
std::optional<RefusalReason> check_recon_request(const recon::Request& request) {
  if (request.scope.class_ != recon::kGroupHistoryClass) return RefusalReason::UnknownClass;
  if (!is_utf8(ByteView(request.scope.id))) return RefusalReason::BadRequest;
  if (const auto* round = std::get_if<recon::Reconcile>(&request.op)) {
    // Emptiness is ruled out first because `front()` on an empty payload is undefined.
    if (round->payload.empty()) return RefusalReason::BadRequest;
    if (round->payload.front() != 1) return RefusalReason::UnknownAlgorithm;
    return std::nullopt;
  }
  if (std::holds_alternative<recon::Fetch>(request.op)) return std::nullopt;
  return RefusalReason::UnknownOperation;
}

std::string format_recon_refusal_line(const p2p::PeerId& peer, RequesterClass klass, std::string_view scope_id,
                                      std::string_view op, std::string_view reason) {
  return fmt::format("[RECON-SERVE] {} {} {} op={} rechazada ({})", peer_short(peer), requester_class_label(klass),
                     first_chars(scope_id), op, reason);
}

// `identity` is borrowed and must outlive the form. The account stays empty when the audience
// carries none.
ServedForm served_form(SqliteStore& store, std::string_view scope_id, const RequesterAudience& audience,
                       const p2p::Keypair* identity) {
  ServedForm form;
  form.identity = identity;
  if (audience.account) form.account = audience.account->to_bytes();
  // A scope that is not a private chat is taken for a group, which goes whole to an own device and
  // not at all to anyone else. For a chat's partner the decision keeps its default.
  if (auto chat = classify_private_chat(store, scope_id, audience)) {
    // Reconciliation is among the account's devices: a chat's partner pages through its history.
    if (chat->kind != PageDecision::Kind::ChatForPartner) form.decision = std::move(*chat);
  } else {
    form.decision.kind = audience.own_device ? PageDecision::Kind::GroupForOwnDevice : PageDecision::Kind::Empty;
  }
  return form;
}

std::string_view served_form_label(const ServedForm& form) {
  switch (form.decision.kind) {
    case PageDecision::Kind::Empty:
    case PageDecision::Kind::ChatForPartner: return "vacía";
    case PageDecision::Kind::PrivateChat: return "chat";
    case PageDecision::Kind::GroupForOwnDevice: return "abierta";
    case PageDecision::Kind::GroupForOthers: break;
  }
  return "cable";
}

Result<PreparedRecon> prepare_recon_answer(SqliteStore& store, const p2p::PeerId& requester, std::string_view scope_id,
                                           const recon::Request& request, AnswerCaps caps, const ServedForm& form,
                                           ReconIdMemo& recon_ids) {
  if (const auto* round = std::get_if<recon::Reconcile>(&request.op)) {
    return answer_round(store, requester, scope_id, *round, form, recon_ids);
  }
  return answer_fetch(store, scope_id, std::get<recon::Fetch>(request.op), caps, form);
}

// The order of the checks matters: a malformed request or one from a device outside the account is
// refused before the limiter is consulted, so it uses up none of the class's allowance. Each path
// before the queue answers through `sink` exactly once.
void serve_recon_request(const HistoryServeState& serving, const RequesterFacts& facts, const p2p::PeerId& requester,
                         recon::Request request, bool metered, std::uint64_t now_unix, ReconAnswerSink sink) {
  const auto who = classify_requester(facts, requester, now_unix);
  const auto queued_at = serving.timers->now();
  const std::string scope_id(request.scope.id.begin(), request.scope.id.end());
  const auto op = op_label(request);
  if (auto wrong = check_recon_request(request)) {
    const auto answer = recon::Refused::because(*wrong);
    spdlog::debug("{}", format_recon_refusal_line(requester, who.klass, scope_id, op, answer.text()));
    return sink.answer(recon::Response{answer});
  }
  if (!who.audience.own_device) {
    spdlog::debug("{}", format_recon_refusal_line(requester, who.klass, scope_id, op, "no es un dispositivo de la cuenta"));
    return sink.answer(refused(RefusalReason::NotReconciling));
  }
  const bool fetch = std::holds_alternative<recon::Fetch>(request.op);
  auto& limiter = fetch ? serving.limiters.pages : serving.limiters.rounds;
  auto admission = limiter->try_admit(requester, who.klass, metered, queued_at);
  if (auto* refusal = std::get_if<ServeRefusal>(&admission)) {
    // The first refusal in a window is logged at info and the following ones at debug, so an
    // insistent asker does not fill the log.
    spdlog::log(refusal->first_in_window ? spdlog::level::info : spdlog::level::debug, "{}",
                format_recon_refusal_line(requester, who.klass, scope_id, op, limit_reason(*refusal, who.klass, fetch)));
    return sink.answer(refused(refusal->kind == RefusalKind::Metered ? RefusalReason::MeteredNetwork
                                                                     : RefusalReason::OverLimits));
  }
  // Shared because `std::function` needs a copyable job: every copy then refers to the same
  // admission, which lasts through the wait in the queue as well as the preparation.
  auto guard = std::make_shared<AdmissionGuard>(std::move(std::get<AdmissionGuard>(admission)));
  serving.permit->submit([serving, requester, who, scope_id, request = std::move(request), guard, queued_at,
                          sink = std::move(sink), op] {
    const auto queue_wait = serving.timers->now() - queued_at;
    const auto prefix = fmt::format("[RECON-SERVE] {} {} {}", peer_short(requester), requester_class_label(who.klass),
                                    first_chars(scope_id));
    // Asked when the turn comes, since the wait may have outlasted the asker; nothing is then read
    // from the store. A sink without `waiting` counts as still waiting.
    if (sink.waiting && !sink.waiting()) {
      spdlog::debug("{} op={}: quien pregunta ya no espera (plazo vencido tras {} ms en la cola); no se prepara", prefix,
                    op, whole_ms(queue_wait));
      return;
    }
    const auto started = serving.timers->now();
    const auto form = served_form(*serving.store, scope_id, who.audience, serving.identity.get());
    auto prepared = prepare_recon_answer(*serving.store, requester, scope_id, request, answer_caps(who.klass), form,
                                         *serving.recon_ids);
    const auto preparation = serving.timers->now() - started;
    // A store failure ends without calling `sink.answer`, unlike a refused round, which arrives
    // here as a prepared answer and is sent.
    if (!prepared) {
      spdlog::warn("{} op={}: la preparación falló ({}); sin respuesta", prefix, op, prepared.error().message);
      return;
    }
    const auto suffix = fmt::format("en {} ms cola={} forma={}", whole_ms(preparation), whole_ms(queue_wait),
                                    served_form_label(form));
    std::string line;
    if (op == "pedir") {
      line = fmt::format("{} op=pedir filas={} de {} sin={} bytes={}{} {}", prefix, prepared->rows, prepared->asked,
                         prepared->missing, prepared->bytes, prepared->truncated ? " recortada" : "", suffix);
    } else if (const auto* no = std::get_if<recon::Refused>(&prepared->response.outcome)) {
      line = fmt::format("{} op=ronda rechazada ({}) total={} {}", prefix, no->text(), prepared->total, suffix);
    } else {
      line = fmt::format("{} op=ronda total={} bytes={} {}", prefix, prepared->total, prepared->bytes, suffix);
    }
    spdlog::log(served_slowly(queue_wait, preparation) ? spdlog::level::warn : spdlog::level::info, "{}", line);
    // Released before answering, so that a next request sent on receipt of this answer does not
    // find this one still in flight.
    guard->release();
    sink.answer(std::move(prepared->response));
  });
}

}  // namespace corvetail::core
