/*
 * Bodies for methods the header declares pure virtual: a derived class must still override each of
 * them and reaches these only through a qualified call. The two fetches and the two hold events
 * pass one line of text to record, while the three queries answer that nothing is known.
 */
#include "app/media_server/media_wishes.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::app {
namespace {

// Shortens the CID for the log alone; record gets it whole. A CID under 16 characters comes back
// unchanged.
std::string_view wish_short_id(std::string_view cid) { return cid.substr(0, 16); }

}  // namespace

void MediaWishes::fetch_on_demand(std::string_view cid) {
  spdlog::info("[ON-DEMAND] {}: sin buscador bajo demanda todavía; se anota la petición", wish_short_id(cid));
  record("fetch " + std::string(cid));
}

void MediaWishes::fetch_whole_video(std::string_view video_cid) {
  spdlog::info("[HLS] {}: sin descarga del vídeo completo todavía; se anota la petición", wish_short_id(video_cid));
  record("whole " + std::string(video_cid));
}

void MediaWishes::hold_started(std::string_view video_cid, std::string_view piece_cid) {
  record("hold " + std::string(video_cid) + " " + std::string(piece_cid));
}

void MediaWishes::hold_ended(std::string_view piece_cid, HoldOutcome outcome) {
  record("ended " + std::string(piece_cid) + " " + std::to_string(static_cast<int>(outcome)));
}

std::optional<PieceOrigin> MediaWishes::piece_origin(std::string_view) const { return std::nullopt; }

bool MediaWishes::fetched_by_first_layer(std::string_view) const { return false; }

bool MediaWishes::first_layer_exhausted(std::string_view) const { return false; }

}  // namespace corvetail::app
