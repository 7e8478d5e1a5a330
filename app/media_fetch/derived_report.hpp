#pragma once
// The texts a layer-1 run leaves in the log: one line at its end (how it ended, how long it
// took, what each class of source answered, who won) and, when it gives up while someone still
// waits, the summary of the peers without the piece for the video's cool-down line.
#include <string>

#include "app/media_fetch/derived_run.hpp"

namespace corvetail::app {

/// "[CAPA1] {piece} de {video} ({init|seg#N|seg}) fin={reason} en {ms} ms · autor … · apps … · dht …{…} · ganó …"
std::string run_report(const FetchRun& run, const std::string& piece, const std::string& video,
                       const std::string& reason, p2p::Duration duration);

/// "{} autor(es), {} app(s) y {} proveedor(es) DHT sin la pieza", with " · tope de 15 s" when capped.
std::string exhaustion_summary(const FetchRun& run, bool capped);

}  // namespace corvetail::app
