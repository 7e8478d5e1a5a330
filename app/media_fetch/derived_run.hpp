#pragma once
// One layer-1 run: fetches one derived piece for the media server, asking three classes of
// sources in a fixed escalation:
//   quick      the peers that lately delivered pieces of the same video (until 3 s, or until
//              each of them answered without the piece);
//   escalated  the video's authors, the peers of the node's own download of the video (kept
//              as "known sources" while they bring the whole file), one broadcast to every
//              other connected app, and a source search of the video;
//   waiting out nobody waits any more: no new requests until every attempt has ended.
// A peer that answers "vacío" is asked again 1.5 s later ("app"), or 1.5 s and 3.5 s later
// (authors and search providers); failures are never asked again. The run ends at the first
// delivery, when nobody waits and nothing is outstanding, or at its deadline (15 s, moved by
// each new attempt; held while someone waits and known sources remain). Its lessons go to the
// engine: deliveries, 60 s penalties of the peers that failed or kept answering "vacío", and
// the video's cool-down when nothing could serve it while someone waited. One line reports it.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/media_fetch/derived_fetch.hpp"

namespace corvetail::app {

inline constexpr auto kQuickPhase = std::chrono::seconds(3);
inline constexpr auto kRunDeadline = std::chrono::seconds(15);
inline constexpr auto kKnownCheckEvery = std::chrono::seconds(1);
inline constexpr auto kFirstReask = std::chrono::milliseconds(1500);
inline constexpr auto kSecondReask = std::chrono::milliseconds(3500);
inline constexpr auto kVideoSearchEvery = std::chrono::seconds(60);

/// Lost: the request went down with its connection; it says nothing of the peer's copy.
enum class AnswerKind : std::uint8_t { Data, Already, Empty, Failure, Mismatch, Blocked, Lost };
std::string_view answer_text(AnswerKind kind);
/// The answer a tracked request's outcome code stands for.
AnswerKind answer_of_outcome(std::uint8_t code);

struct PeerProbe {
  std::vector<p2p::Instant> reasks;
  std::vector<std::pair<std::string, p2p::Duration>> answers;
  std::optional<p2p::Instant> first_empty;
  std::uint64_t reasks_done = 0;
  std::uint32_t in_flight = 0;
  bool withheld = false;
  /// Its request was lost with its connection: asked again on the next pass.
  bool ask_again = false;
  bool failed = false;
  bool delivered = false;
  DerivedSourceKind kind = DerivedSourceKind::App;
};

/// What one run knows; the report is made of it.
struct FetchRun {
  PieceKind piece_kind = PieceKind::Segment;
  std::uint64_t number = 0;
  std::vector<p2p::PeerId> candidates;
  struct Attempt {
    std::optional<std::map<p2p::PeerId, DerivedSourceKind>> kind_map;
    bool done = false;
  };
  std::vector<Attempt> attempts;
  std::vector<p2p::PeerId> asked;
  std::vector<p2p::PeerId> authors;
  std::vector<std::pair<p2p::PeerId, p2p::Duration>> dht_found;
  std::vector<p2p::PeerId> app_seen;
  std::vector<std::pair<p2p::PeerId, DerivedSourceKind>> known_sources;
  p2p::Instant started_at;
  p2p::Instant next_known_check;
  std::optional<p2p::Instant> quick_deadline;
  std::optional<p2p::Duration> winner_elapsed;
  std::optional<p2p::Duration> winner_late;
  std::optional<p2p::PeerId> winner_peer;
  DerivedSourceKind winner_kind = DerivedSourceKind::App;
  std::optional<p2p::Instant> last_attempt;
  std::map<p2p::PeerId, PeerProbe> probes;
  std::set<p2p::PeerId> penalised;
  bool escalated = false;
  bool search_started = false;
  bool search_finished = false;
  bool exhaustion_reported = false;
};

/// The run of `piece` as a task; it ends by calling the engine's `finish`.
p2p::BoxFuture<void> start_derived_run(std::shared_ptr<DerivedFetch> engine, std::string video, std::string piece,
                                       PieceKind kind, std::uint64_t number, std::shared_ptr<WakeAll> notify);

}  // namespace corvetail::app
