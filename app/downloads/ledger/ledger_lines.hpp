#pragma once
// The log lines of the chunk ledger and of the lanes about chunks. Peers appear as `peer_short`
// (the last 8 characters of their text) unless a line names them in full; content ids cut to 16
// bytes on a character boundary. Pure formatting.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/downloads/ledger/ledger_records.hpp"

namespace corvetail::app::downloads {

/// "[FUENTE] {peer}: ventana {old} → {new} ({reason})"
std::string format_window_change_line(const p2p::PeerId& source, std::uint32_t old_window, std::uint32_t new_window,
                                      WindowChange change);
/// "[MEDIA-SWARM] Chunk {i} TIMEOUT ({timeout} s, carril {lane}) from {peer} para {cid}{piece}: {n} trozo(s) y
/// {MB} MB delante a {Mbit/s} Mbit/s — {reason}"
std::string format_timeout_line(const ExpiryNote& note, std::string_view reason);
/// "[FUENTE] {peer} vuelve tras {s} s muda"
std::string format_back_from_mute_line(const p2p::PeerId& source, Duration silent_for);

/// "[MEDIA-SWARM] {cid} trozo {i} tardío sin uso ({reason})"
std::string format_dropped_late_chunk_line(std::string_view cid, std::uint64_t chunk_index, LateDropReason reason);
/// One dropped-chunk line per drop, at information level.
void log_wasted_late_chunks(const std::vector<LateDrop>& drops);

}  // namespace corvetail::app::downloads
