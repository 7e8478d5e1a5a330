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

struct SourceRow;
struct SourceSnapshot;

/// "[FUENTE] {peer}: caudal {Mbit/s|—} Mbit/s · ventana {w}/{cap} · en el cable {n} ({MB} MB; exprés {e},
/// fondo {f}, otro {o}) · caducados {x} · tardíos {t} · {muda|normal} · esperas {Mbit/s} Mbit/s"
std::string format_source_row_line(const SourceRow& row);
/// "[FUENTE] entrada huérfana {cid}#{i} de {peer} sin desenlace en 75 s"
std::string format_orphan_line(std::string_view cid, std::uint64_t chunk_index, const p2p::PeerId& source);
/// The timeout line with "sigue en el cable", and "; se pide también a {peer}" when another source
/// is being asked as well.
std::string format_still_on_wire_line(const ExpiryNote& note, const std::optional<p2p::PeerId>& other);
/// "[FUENTE] {peer} muda: {s} s sin trozos con {n} en el cable ({MB} MB) — ventana 1", with
/// "; se pide también a otra fuente: {asked} trozo(s)" when `asked_elsewhere` > 0.
std::string format_mute_line(const SourceSnapshot& snapshot, std::uint64_t asked_elsewhere);
/// "[MEDIA-SWARM] {cid} trozo {i} tardío aprovechado de {peer} ({dentro de su plazo|+{s} s tras su plazo},
/// {lane})"
std::string format_chunk_log_line(std::string_view cid, std::uint64_t chunk_index, const p2p::PeerId& source,
                                  std::optional<Duration> overdue, std::uint8_t lane);
/// "[MEDIA-SWARM] {cid} trozo {i} tardío sin uso ({reason})"
std::string format_dropped_late_chunk_line(std::string_view cid, std::uint64_t chunk_index, LateDropReason reason);
/// One dropped-chunk line per drop, at information level.
void log_wasted_late_chunks(const std::vector<LateDrop>& drops);

}  // namespace corvetail::app::downloads
