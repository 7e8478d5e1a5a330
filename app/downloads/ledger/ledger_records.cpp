/*
 * Gives the ledger's lane bytes and enum values their Spanish log words, joins a request with its
 * source's entry into one expiry note, and hands finished log lines to spdlog. The functions work
 * from their arguments alone and touch no ledger state.
 */
#include "app/downloads/ledger/ledger_records.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::app::downloads {

std::string_view lane_label(std::uint8_t lane) {
  switch (lane) {
    case kLaneExpress:
      return "exprés";
    case kLaneBackground:
      return "fondo";
    default:
      return "otro";
  }
}

std::string_view window_change_label(WindowChange change) {
  switch (change) {
    case WindowChange::SlowStart:
      return "arranque";
    case WindowChange::Grow:
      return "sube";
    case WindowChange::Expiry:
      return "caducidad";
    case WindowChange::Failure:
      return "fallo";
    case WindowChange::Mute:
      return "muda";
    // Leaves the switch for the empty text below, which a value outside the enum also reaches.
    case WindowChange::Unchanged:
      break;
  }
  return "";
}

std::string_view late_drop_text(LateDropReason reason) {
  switch (reason) {
    case LateDropReason::OnDisk:
      return "ya en disco";
    case LateDropReason::Finished:
      return "descarga terminada";
    case LateDropReason::Cancelled:
      return "cancelada";
    case LateDropReason::ReserveFull:
      return "reserva llena";
    case LateDropReason::ExpiredInReserve:
      return "caducó en la reserva";
  }
  return "";
}

ExpiryNote expiry_note_of(const ChunkRequest& request, const InFlightEntry& entry) {
  // The initialiser is positional and must follow the field order of `ExpiryNote`: swapping
  // neighbours of the same type, such as `offset` and `length`, would still compile.
  return ExpiryNote{request.cid,         entry.timeout,     request.source,      request.chunk_index,
                    request.offset,      request.length,    entry.count_ahead,   entry.bytes_ahead,
                    entry.timeout_rate,  request.partial,   request.lane,        request.urgency};
}

void flush_ledger_log_lines(const std::vector<LedgerLogLine>& lines) {
  for (const auto& line : lines) {
    if (line.warning) {
      // The text goes in as an argument, so braces inside it are not read as format fields.
      spdlog::warn("{}", line.text);
    } else {
      spdlog::info("{}", line.text);
    }
  }
}

}  // namespace corvetail::app::downloads
