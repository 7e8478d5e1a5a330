/*
 * Turns ledger records into Spanish log text, and writes the lines for dropped late chunks itself.
 * The formatters read nothing but their arguments, take no lock and return a string, so a caller
 * can build lines under the ledger mutex and log them later. Byte counts are printed in units of
 * 1e6 bytes, and rates, held in bytes per second, are multiplied by 8 and divided by 1e6 to give
 * Mbit/s.
 */
#include "app/downloads/ledger/ledger_lines.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/ledger/source_state.hpp"
#include "app/program/log_text.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::app::downloads {
namespace {

// Tests the remainder instead of adding 1023 first, which could overflow near the top of the
// range. 1024 gives 1 and 1025 gives 2, so a non-empty piece never shows as 0 KB.
std::uint64_t kibibytes_rounded_up(std::uint64_t bytes) { return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0); }

}  // namespace

std::string format_window_change_line(const p2p::PeerId& source, std::uint32_t old_window, std::uint32_t new_window,
                                      WindowChange change) {
  return fmt::format("[FUENTE] {}: ventana {} → {} ({})", core::peer_short(source), old_window, new_window,
                     window_change_label(change));
}

std::string format_timeout_line(const ExpiryNote& note, std::string_view reason) {
  const std::string piece = note.partial ? fmt::format(" (pieza de {} KB)", kibibytes_rounded_up(note.length)) : "";
  return fmt::format("[MEDIA-SWARM] Chunk {} TIMEOUT ({:.1f} s, carril {}) from {} para {}{}: {} trozo(s) y {:.1f} MB "
                     "delante a {:.1f} Mbit/s — {}",
                     note.chunk_index, in_seconds(note.timeout), lane_label(note.lane), note.source.to_base58(),
                     swarm_task::truncate_utf8(note.cid, 16), piece, note.count_ahead,
                     static_cast<double>(note.bytes_ahead) / 1e6, note.timeout_rate * 8.0 / 1e6, reason);
}

std::string format_back_from_mute_line(const p2p::PeerId& source, Duration silent_for) {
  return fmt::format("[FUENTE] {} vuelve tras {:.1f} s muda", core::peer_short(source), in_seconds(silent_for));
}

std::string format_source_row_line(const SourceRow& row) {
  // An unmeasured source shows a dash, so that it is not read as a rate of zero. The planning rate
  // at the end of the line is printed either way.
  const std::string rate = row.measured ? fmt::format("{:.1f}", row.rate * 8.0 / 1e6) : "—";
  return fmt::format(
      "[FUENTE] {}: caudal {} Mbit/s · ventana {}/{} · en el cable {} ({:.1f} MB; exprés {}, fondo {}, otro {}) · "
      "caducados {} · tardíos {} · {} · esperas {:.1f} Mbit/s",
      core::peer_short(row.source), rate, row.window, row.cap, row.in_flight_count,
      static_cast<double>(row.on_wire_bytes) / 1e6, row.express_count, row.background_count, row.other_count,
      row.expired_count, row.late_count, row.mute ? "muda" : "normal", row.planning_rate * 8.0 / 1e6);
}

std::string format_orphan_line(std::string_view cid, std::uint64_t chunk_index, const p2p::PeerId& source) {
  return fmt::format("[FUENTE] entrada huérfana {}#{} de {} sin desenlace en {} s", swarm_task::truncate_utf8(cid, 16),
                     chunk_index, core::peer_short(source), 75);
}

// Both forms go through the timeout line and differ in the reason text alone, so a change to that
// line's layout reaches them too.
std::string format_still_on_wire_line(const ExpiryNote& note, const std::optional<p2p::PeerId>& other) {
  if (!other) return format_timeout_line(note, "sigue en el cable");
  return format_timeout_line(note, fmt::format("sigue en el cable; se pide también a {}", core::peer_short(*other)));
}

std::string format_mute_line(const SourceSnapshot& snapshot, std::uint64_t asked_elsewhere) {
  const std::string suffix =
      asked_elsewhere > 0 ? fmt::format("; se pide también a otra fuente: {} trozo(s)", asked_elsewhere) : "";
  // "ventana 1" is fixed text: it matches the mute sweep, which sets the window to 1 before it
  // returns the snapshot. Change both together.
  return fmt::format("[FUENTE] {} muda: {:.1f} s sin trozos con {} en el cable ({:.1f} MB) — ventana 1{}",
                     core::peer_short(snapshot.source), in_seconds(snapshot.silence), snapshot.started_count,
                     static_cast<double>(snapshot.started_bytes) / 1e6, suffix);
}

std::string format_chunk_log_line(std::string_view cid, std::uint64_t chunk_index, const p2p::PeerId& source,
                                  std::optional<Duration> overdue, std::uint8_t lane) {
  // An empty `overdue` means the chunk came within its deadline; a value of 2.5 s prints as "+2.5
  // s tras su plazo".
  const std::string timing =
      overdue ? fmt::format("+{:.1f} s tras su plazo", in_seconds(*overdue)) : std::string("dentro de su plazo");
  return fmt::format("[MEDIA-SWARM] {} trozo {} tardío aprovechado de {} ({}, {})", swarm_task::truncate_utf8(cid, 16),
                     chunk_index, core::peer_short(source), timing, lane_label(lane));
}

std::string format_dropped_late_chunk_line(std::string_view cid, std::uint64_t chunk_index, LateDropReason reason) {
  return fmt::format("[MEDIA-SWARM] {} trozo {} tardío sin uso ({})", swarm_task::truncate_utf8(cid, 16), chunk_index,
                     late_drop_text(reason));
}

void log_wasted_late_chunks(const std::vector<LateDrop>& drops) {
  for (const auto& drop : drops) {
    // The line goes in as an argument, not as the format string, because a content id containing
    // braces would otherwise be parsed as a placeholder.
    spdlog::info("{}", format_dropped_late_chunk_line(drop.cid, drop.chunk_index, drop.reason));
  }
}

}  // namespace corvetail::app::downloads
