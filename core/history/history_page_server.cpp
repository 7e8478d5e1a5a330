/*
 * Turns one inbound history request into a page or a silent refusal. `serve_history_request`
 * classifies the asker, tries the limiter and moves what an admitted request needs into a
 * `PageTask`; `run_page_task` prepares the page later, on the permit, and hands it to the sink.
 * The admission guard travels inside the task, so the request counts against its class while it
 * waits and while its page is prepared. The formatting helpers shape the log line that each
 * outcome leaves.
 */
#include "core/history/history_page_server.hpp"
#include "core/history/history_settings.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

namespace corvetail::core {
namespace {

struct PageTask {
  p2p::PeerId requester;
  Requester who;
  HistorySyncRequest request;
  AdmissionGuard admission;
  p2p::Instant queued_at;
  PageAnswerSink sink;
  std::int64_t now_unix = 0;
};

// The early returns leave the admission to the task's destruction; the path that answers releases
// it by hand.
void run_page_task(const HistoryServeState& serving, PageTask& task) {
  const auto now = [&] { return serving.timers->now(); };
  const auto klass = task.who.klass;
  const auto group = first_chars(task.request.group_id);
  const auto queue_wait = now() - task.queued_at;
  // An empty `waiting` counts as still waiting. The question is put once, just before the costly
  // work, so a requester that leaves during the preparation still has `answer` called for it.
  if (task.sink.waiting && !task.sink.waiting()) {
    spdlog::debug("[SYNC-SERVE] {} {} {}: quien pide ya no espera (plazo vencido tras {} ms en la cola); no se prepara",
                  peer_short(task.requester), requester_class_label(klass), group, whole_ms(queue_wait));
    return;
  }
  const auto started = now();
  auto page = prepare_history_page(*serving.store, task.requester, task.who.audience, task.request,
                                   answer_caps(klass), serving.identity.get(), serving.members, task.now_unix);
  const auto preparation = now() - started;
  if (!page) {
    spdlog::warn("[SYNC-SERVE] {} {} {}: la preparación de la página falló ({}); sin respuesta",
                 peer_short(task.requester), requester_class_label(klass), group, page.error().message);
    return;
  }
  // Preparation goes before queue wait here, the reverse of `served_slowly`. Both have the same
  // type, so swapped arguments would compile and log the wrong figures.
  const auto line = format_served_page_line(task.requester, klass, task.request.group_id, page->rows, page->bytes,
                                            preparation, queue_wait, page->shape);
  if (served_slowly(queue_wait, preparation)) {
    spdlog::warn("{}", line);
  } else {
    spdlog::info("{}", line);
  }
  // Released before the answer is handed over, so the time `answer` takes doesn't count against
  // the class.
  task.admission.release();
  task.sink.answer(std::move(page->response));
}

}  // namespace

std::uint64_t whole_ms(p2p::Duration duration) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// The sum decides: 600 ms queued plus 500 ms preparing is slow, though neither is alone. Exactly
// one second is not.
bool served_slowly(p2p::Duration queue_wait, p2p::Duration preparation) {
  return queue_wait + preparation > std::chrono::seconds(1);
}

std::string page_refusal_reason(const ServeRefusal& refusal, RequesterClass klass) {
  const auto policy = page_policy(klass);
  switch (refusal.kind) {
    case RefusalKind::Metered: return "red medida: con datos no se sirve historial";
    case RefusalKind::Rate:
      return fmt::format("ritmo: {} páginas pedidas en 60 s, tope {}", refusal.window_count, policy.max_per_window);
    // Leaves the switch for the text below, which so also covers a value outside the enum.
    case RefusalKind::ClassCap: break;
  }
  return fmt::format("tope de cola: {} en curso de la clase, tope {}", refusal.class_in_flight, policy.max_in_flight);
}

std::string format_served_page_line(const p2p::PeerId& peer, RequesterClass klass, std::string_view group_id,
                                    std::uint64_t rows, std::uint64_t bytes, p2p::Duration preparation,
                                    p2p::Duration queue_wait, std::string_view shape) {
  return fmt::format("[SYNC-SERVE] {} {} {} filas={} bytes={} en {} ms cola={} forma={}", peer_short(peer),
                     requester_class_label(klass), first_chars(group_id), rows, bytes, whole_ms(preparation),
                     whole_ms(queue_wait), shape);
}

void serve_history_request(const HistoryServeState& serving, const RequesterFacts& facts, InboundPageRequest inbound,
                           PageAnswerSink sink) {
  const auto who = classify_requester(facts, inbound.requester, inbound.now_unix, inbound.request.group_id,
                                      inbound.request.member_proof);
  const auto queued_at = serving.timers->now();
  // The class must be known first, since the limits depend on it. `queued_at` also starts the
  // queue wait that the task reports.
  auto admission = serving.limiters.pages->try_admit(inbound.requester, who.klass, inbound.metered, queued_at);
  if (auto* refusal = std::get_if<ServeRefusal>(&admission)) {
    // The first refusal in a window shows at info and the repeats at debug, so an insistent peer
    // doesn't flood the log.
    spdlog::log(refusal->first_in_window ? spdlog::level::info : spdlog::level::debug,
                "[SYNC-SERVE] {} {} {} omitida ({})", peer_short(inbound.requester), requester_class_label(who.klass),
                first_chars(inbound.request.group_id), page_refusal_reason(*refusal, who.klass));
    return;  // the sink goes unanswered: the requester sees its request fail
  }
  // The unsigned clock value is capped at INT64_MAX before the cast, which would otherwise turn a
  // huge one negative. The lambda copies `serving`, because the caller's reference may be gone
  // when the task runs.
  auto task = std::make_shared<PageTask>(PageTask{inbound.requester, who, std::move(inbound.request),
                                                  std::move(std::get<AdmissionGuard>(admission)), queued_at,
                                                  std::move(sink), static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                                       inbound.now_unix, INT64_MAX))});
  // The task holds the admission until it ends, whichever way; dropping it releases the class.
  serving.permit->submit([serving, task] { run_page_task(serving, *task); });
}

}  // namespace corvetail::core
