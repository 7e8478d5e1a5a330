// The end of a request by a reply or a failure: the request leaves the ledger's indexes and its
// source learns from it; the lines go to the log after the mutex is released.
#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/ledger/ledger_lines.hpp"
#include "app/downloads/ledger/ledger_state.hpp"
#include "app/downloads/ledger/source_accounting.hpp"
#include "app/downloads/ledger/source_state.hpp"

namespace corvetail::app::downloads {
namespace {

// What account_source hands back to the two endings below. The accounting stays empty when the
// source is unknown or holds no entry for the request, and the request still ends normally in that
// case.
struct Accounted {
  std::optional<SourceAccounting> accounting;
  std::vector<LedgerLogLine> lines;
};

// `ending` removes the request's in-flight entry and answers what it did to the source.
template <class Ending>
Accounted account_source(LedgerState& state, const ChunkRequest& request, std::uint64_t request_id, Ending ending,
                         std::string_view late_reason) {
  Accounted out;
  auto* source = find_source(state, request.source);
  if (!source) return out;
  // Read before `ending` runs, because `ending` erases the entry and the timeout line below still
  // needs its figures.
  const auto info = source_in_flight_info(*source, request_id);
  out.accounting = ending(*source);
  if (!out.accounting) return out;
  const auto& a = *out.accounting;
  // The two counters differ on purpose. A reply past its due time sets `overdue` and raises
  // late_count, while `late` is set only if the expiry sweep had not counted the request, so
  // expired_count goes up once per request. A failure leaves `overdue` empty and can raise
  // expired_count alone.
  if (a.overdue) source->late_count += 1;
  if (a.late) source->expired_count += 1;
  if (a.change != WindowChange::Unchanged) {
    out.lines.push_back({false, format_window_change_line(request.source, a.old_window, a.new_window, a.change)});
  }
  if (a.late && info) out.lines.push_back({true, format_timeout_line(expiry_note_of(request, info->entry), late_reason)});
  if (a.silent_for) out.lines.push_back({false, format_back_from_mute_line(request.source, *a.silent_for)});
  return out;
}

}  // namespace

std::optional<ReplyOutcome> ChunkLedger::ledger_on_reply(std::uint64_t request_id, std::uint64_t bytes, Instant now,
                                                         bool note_reply) {
  const Duration ledger_now = ledger_time(now);
  Accounted accounted;
  std::optional<ReplyOutcome> outcome;
  {
    std::lock_guard lock(mutex_);
    // An id the ledger no longer holds ends here, so a second reply to the same request changes
    // neither the source nor the notes.
    auto request = ledger_end_request(state_, request_id, now);
    if (!request) return std::nullopt;
    accounted = account_source(
        state_, *request, request_id,
        [&](SourceState& source) { return source_on_reply(source, request_id, bytes, ledger_now); },
        "llegó pasado su plazo");
    const std::optional<Duration> overdue = accounted.accounting ? accounted.accounting->overdue : std::nullopt;
    // A reply without data still ends the request and is accounted to its source, but it leaves no
    // last-reply time and no note.
    if (bytes > 0) {
      state_.last_reply.insert_or_assign(request->cid, now);
      if (note_reply && (request->lane == kLaneExpress || request->lane == kLaneBackground)) {
        // The note waits for ledger_take_request, which looks it up by the same cid, offset and
        // length. A newer reply for the same range replaces the older note.
        state_.reply_notes.insert_or_assign(ReplyKey{request->cid, request->offset, request->length},
                                            ReplyNote{now, overdue, request->chunk_index, request->source,
                                                      request->partial});
      }
    }
    // The cid is moved out only here, after the map keys above have copied it.
    outcome = ReplyOutcome{std::move(request->cid), request->sent_at, overdue,        request->source,
                           request->offset,         request->length,  request->partial, request->lane};
  }
  flush_ledger_log_lines(accounted.lines);
  return outcome;
}

void ChunkLedger::ledger_on_failure(std::uint64_t request_id, Instant now) {
  const Duration ledger_now = ledger_time(now);
  Accounted accounted;
  {
    std::lock_guard lock(mutex_);
    auto request = ledger_end_request(state_, request_id, now);
    if (!request) return;
    // Same path as a reply, but with no note, no last-reply time and no outcome for the caller.
    accounted = account_source(
        state_, *request, request_id,
        [&](SourceState& source) { return source_on_failure(source, request_id, ledger_now); },
        "falló pasado su plazo");
  }
  flush_ledger_log_lines(accounted.lines);
}

}  // namespace corvetail::app::downloads
