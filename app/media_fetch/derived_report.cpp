/*
 * Turns the state of a fetch run into two Spanish log texts and changes nothing in it. run_report
 * joins the sections built by the helpers into one line, where a section with nothing to tell is
 * "-" or, for the whole-file suffix, empty. exhaustion_summary only counts peers by kind. Both
 * read the probes, so a peer is shown under the kind its probe has at that moment.
 */
#include "app/media_fetch/derived_report.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::app {
namespace {

using swarm_task::truncate_utf8;

std::int64_t millis(p2p::Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

std::string piece_text(const FetchRun& run) {
  switch (run.piece_kind) {
    case PieceKind::Init: return "init";
    case PieceKind::NumberedSegment: return fmt::format("seg#{}", run.number);
    case PieceKind::Segment: return "seg";
  }
  return "seg";
}

std::string authors_section(const FetchRun& run) {
  std::vector<p2p::PeerId> listed;
  std::vector<std::string> entries;
  // Marks the peer as listed before looking at its probe, so one that is both author and candidate
  // is printed once. A candidate whose probe says Author gets in even when the authors list lacks
  // it.
  auto visit = [&](const p2p::PeerId& peer) {
    if (std::ranges::find(listed, peer) != listed.end()) return;
    listed.push_back(peer);
    auto probe = run.probes.find(peer);
    if (probe == run.probes.end() || probe->second.kind != DerivedSourceKind::Author) return;
    std::vector<std::string> answers;
    for (const auto& [text, at] : probe->second.answers) answers.push_back(fmt::format("{}@{}", text, millis(at)));
    entries.push_back(fmt::format("{}: {}", core::peer_short(peer),
                                  answers.empty() ? std::string("sin respuesta") : fmt::format("{}", fmt::join(answers, " "))));
  };
  for (const auto& peer : run.authors) visit(peer);
  for (const auto& peer : run.candidates) visit(peer);
  return entries.empty() ? "-" : fmt::format("{}", fmt::join(entries, ", "));
}

std::string apps_section(const FetchRun& run) {
  std::size_t asked = 0, empty = 0, failed = 0;
  for (const auto& [peer, probe] : run.probes) {
    if (probe.kind != DerivedSourceKind::App) continue;
    ++asked;
    // Matches the text answer_text gives for Empty; the two must change together or this count
    // stays at zero. A peer that said empty and then failed when asked again counts under both, so
    // the two numbers can exceed those asked.
    const bool said_empty = std::ranges::any_of(probe.answers, [](const auto& answer) { return answer.first == "vacío"; });
    if (!probe.delivered && said_empty) ++empty;
    if (probe.failed) ++failed;
  }
  if (asked == 0) return "-";
  return fmt::format("{} pedidas: {} vacías, {} fallos", asked, empty, failed);
}

std::string dht_section(const FetchRun& run) {
  const bool dht_probe = std::ranges::any_of(run.probes, [](const auto& item) { return item.second.kind == DerivedSourceKind::Dht; });
  if (!run.search_started && !dht_probe) return "-";
  // "sin búsqueda" is left for a Dht probe without a search, as when a remembered Dht source is
  // asked in the quick phase and the run ends there.
  const char* state = run.search_finished ? "terminada" : run.search_started ? "en curso" : "sin búsqueda";
  std::vector<std::string> found;
  for (const auto& [peer, at] : run.dht_found) found.push_back(core::peer_short(peer));
  return fmt::format("{} {} prov [{}]", state, run.dht_found.size(), fmt::join(found, ", "));
}

// The suffix carries its own separator because run_report puts it right behind the dht section.
std::string whole_file_suffix(const FetchRun& run) {
  if (run.app_seen.empty()) return "";
  std::vector<std::string> peers;
  for (const auto& peer : run.app_seen) peers.push_back(core::peer_short(peer));
  return fmt::format(" · por el completo {}", fmt::join(peers, ", "));
}

std::string winner_text(const FetchRun& run) {
  if (!run.winner_elapsed || !run.winner_peer) return "-";
  // The late part counts from the last waiter's release: released at 4000 ms and delivered at 4600
  // ms gives "@4600 (tarde +600)".
  const std::string late = run.winner_late ? fmt::format(" (tarde +{})", millis(*run.winner_late)) : "";
  return fmt::format("{} {} @{}{}", kind_text(run.winner_kind), core::peer_short(*run.winner_peer),
                     millis(*run.winner_elapsed), late);
}

}  // namespace

std::string run_report(const FetchRun& run, const std::string& piece, const std::string& video,
                       const std::string& reason, p2p::Duration duration) {
  return fmt::format("[CAPA1] {} de {} ({}) fin={} en {} ms · autor {} · apps {} · dht {}{} · ganó {}",
                     truncate_utf8(piece, 16), truncate_utf8(video, 16), piece_text(run), reason, millis(duration),
                     authors_section(run), apps_section(run), dht_section(run), whole_file_suffix(run), winner_text(run));
}

std::string exhaustion_summary(const FetchRun& run, bool capped) {
  std::size_t authors = 0, apps = 0, providers = 0;
  for (const auto& [peer, probe] : run.probes) {
    // Peers that failed or never answered count here too, not just those that said empty.
    if (probe.delivered) continue;
    switch (probe.kind) {
      case DerivedSourceKind::Author: ++authors; break;
      case DerivedSourceKind::App: ++apps; break;
      case DerivedSourceKind::Dht: ++providers; break;
    }
  }
  return fmt::format("{} autor(es), {} app(s) y {} proveedor(es) DHT sin la pieza{}", authors, apps, providers,
                     capped ? fmt::format(" · tope de {} s", kRunDeadline.count()) : "");
}

}  // namespace corvetail::app
