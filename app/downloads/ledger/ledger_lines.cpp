#include "app/downloads/ledger/ledger_lines.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/downloads/ledger/source_state.hpp"
#include "app/swarm_task/log_text.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::app::downloads {
namespace {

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

std::string format_dropped_late_chunk_line(std::string_view cid, std::uint64_t chunk_index, LateDropReason reason) {
  return fmt::format("[MEDIA-SWARM] {} trozo {} tardío sin uso ({})", swarm_task::truncate_utf8(cid, 16), chunk_index,
                     late_drop_text(reason));
}

void log_wasted_late_chunks(const std::vector<LateDrop>& drops) {
  for (const auto& drop : drops) {
    spdlog::info("{}", format_dropped_late_chunk_line(drop.cid, drop.chunk_index, drop.reason));
  }
}

}  // namespace corvetail::app::downloads
