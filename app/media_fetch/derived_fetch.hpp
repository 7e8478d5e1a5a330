#pragma once
// DerivedFetch: the layer-1 fetch of derived pieces (the HLS init and segments of a video, each
// an object of its own) for the local media server. When a piece the player asks for is
// missing, the media server registers that it waits for it (`want`) and asks for a fetch
// (`request`); one run per piece then asks peers for that one piece (derived_run.hpp), and
// the waiter's end is told back (`release`).
//
// The engine remembers per video what the runs learned: the peers that delivered lately (at
// most 4, asked first next time), peers that failed (not asked for 60 s), its authors, and
// whether layer 1 was exhausted lately: a video nobody could serve is not searched again for
// 60 s (cool-down), unless a piece of it arrives meanwhile. Tables are bounded: 4096 pieces and
// 1024 videos, idle entries older than 600 s first, then the least recently used idle ones.
//
// Locking: one mutex over both maps, held for the map work only; the host's calls and the
// notifier wake-ups come after it is released. Any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/downloads/sources/source_hub.hpp"
#include "app/network_queues/swarm_command.hpp"
#include "app/runtime/wake_all.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

inline constexpr std::size_t kDerivedPiecesMax = 4096;
inline constexpr std::size_t kDerivedVideosMax = 1024;
inline constexpr auto kDerivedIdle = std::chrono::seconds(600);
inline constexpr auto kLayer1CoolDown = std::chrono::seconds(60);
inline constexpr auto kDerivedPenalty = std::chrono::seconds(60);
inline constexpr std::size_t kRecentSourcesMax = 4;
/// How long a run for a piece the player waits for keeps the background lane's chunks of the
/// video off the links; a piece not there by then may well come through the lane instead.
inline constexpr auto kPlayerWaitYield = std::chrono::seconds(3);
/// The player reads pieces one after the other (the init, then the segment it seeks to): for
/// this long after it was handed a piece layer 1 brought, it counts as waiting for the next.
inline constexpr auto kNextPieceGap = std::chrono::milliseconds(500);

enum class DerivedSourceKind : std::uint8_t { Author = 0, App = 1, Dht = 2 };
std::string_view kind_text(DerivedSourceKind kind);

enum class PieceKind : std::uint8_t { Segment = 0, NumberedSegment = 1, Init = 2 };

/// How the media server's waiter for a piece ended.
enum class ReleaseOutcome : std::uint8_t { Layer1 = 0, Partial = 1, Whole = 2, Cache = 3, Abandoned = 4, NotFound = 5 };
std::string_view outcome_text(ReleaseOutcome outcome);

/// Layer-1 states of a video for the availability signal.
enum class Layer1Report : std::uint8_t { Searching = 1, Found = 2, Exhausted = 3 };

/// Whom one attempt asks: exactly these peers, or every connected app but these.
struct AttemptTarget {
  bool all_except = false;
  std::vector<p2p::PeerId> peers;
};

/// What the runs need of the rest of the node.
class DerivedHost {
 public:
  virtual ~DerivedHost() = default;
  /// Asks the peers for the piece through the network task; the events of that one attempt.
  virtual p2p::Receiver<MediaTrackEvent> request_tracked(const std::string& piece, const AttemptTarget& target) = 0;
  /// The video's authors: senders of the messages that carry it, then the account's devices.
  virtual p2p::BoxFuture<std::vector<p2p::PeerId>> authors_of(const std::string& video) = 0;
  /// Whether the peer is never to be asked for derived pieces (storage and infrastructure nodes).
  virtual bool is_excluded(const p2p::PeerId& peer) = 0;
  virtual std::shared_ptr<downloads::SourceHub> source_hub() = 0;
  /// Peers the node's own download knows as holders of the bytes behind the piece.
  virtual std::set<p2p::PeerId> app_sources(const std::string& video, PieceKind kind, std::uint64_t number) = 0;
  virtual void set_availability(const std::string& video, Layer1Report state) = 0;
  /// Waiting media-server requests look again.
  virtual void signal_arrival() = 0;
  virtual void log(const std::string& text) = 0;
  virtual std::shared_ptr<p2p::TimerSource> timers() = 0;
  /// Starts a task beside the caller.
  virtual void spawn(p2p::BoxFuture<void> task) = 0;
};

class DerivedFetch : public std::enable_shared_from_this<DerivedFetch> {
 public:
  static std::shared_ptr<DerivedFetch> create(std::shared_ptr<DerivedHost> host);

  // The media server's side.
  void want(const std::string& video, const std::string& piece);
  void release(const std::string& piece, ReleaseOutcome outcome);
  std::optional<std::pair<DerivedSourceKind, p2p::PeerId>> source_of(const std::string& piece) const;
  bool is_fetching(const std::string& piece) const;
  bool is_exhausted(const std::string& video) const;
  /// Whether the player waits for a piece of the video that a run began to bring less than
  /// `kPlayerWaitYield` ago (and some peer asked for it may still send it), or was handed one it
  /// brought less than `kNextPieceGap` ago.
  bool player_waits_for(std::string_view video) const;
  /// The on-demand entry: starts a run unless the piece has no waiter, has a run, or its
  /// video is in cool-down.
  void request(const std::string& video, const std::string& piece, PieceKind kind, std::uint64_t number);

  // The runs' side.
  struct Waiters {
    std::uint64_t count = 0;
    std::optional<std::pair<ReleaseOutcome, p2p::Instant>> last_release;
  };
  Waiters waiters(const std::string& piece) const;
  void finish(const std::string& piece);
  /// Whether some attempt of the piece's run still waits for answers of the peers it asked.
  void note_attempts_out(const std::string& piece, bool out);
  void mark_video_active(const std::string& video);
  struct Sources {
    std::vector<std::pair<p2p::PeerId, DerivedSourceKind>> recent;
    std::set<p2p::PeerId> penalised;
  };
  Sources video_sources(const std::string& video);
  void note_arrival(const std::string& piece, DerivedSourceKind kind, const p2p::PeerId& peer);
  void note_exhausted(const std::string& video, p2p::Instant started_at, const std::string& summary);
  void penalise(const std::string& video, const std::vector<p2p::PeerId>& peers);
  std::optional<std::vector<p2p::PeerId>> cached_authors(const std::string& video);
  void cache_authors(const std::string& video, std::vector<p2p::PeerId> authors);

  DerivedHost& host() { return *host_; }

 private:
  explicit DerivedFetch(std::shared_ptr<DerivedHost> host) : host_(std::move(host)) {}

  struct PieceEntry {
    std::string video;
    p2p::Instant touched;
    std::optional<std::pair<ReleaseOutcome, p2p::Instant>> last_release;
    std::optional<std::pair<DerivedSourceKind, p2p::PeerId>> source;
    std::shared_ptr<WakeAll> notify = std::make_shared<WakeAll>();
    std::uint64_t waiters = 0;
    bool running = false;
    bool attempts_out = false;  // the run's last word: some peer asked may still answer
    p2p::Instant run_started;
  };
  enum class VideoState : std::uint8_t { New = 0, Fetching = 1, Arrived = 2, Exhausted = 3 };
  struct VideoEntry {
    std::vector<std::pair<p2p::PeerId, DerivedSourceKind>> recent_sources;
    std::optional<std::vector<p2p::PeerId>> authors;
    p2p::Instant touched;
    std::optional<p2p::Instant> retry_after;
    std::optional<p2p::Instant> last_arrival;
    std::unordered_map<p2p::PeerId, p2p::Instant> penalised;
    VideoState state = VideoState::New;
  };

  p2p::Instant now() const { return host_->timers()->now(); }
  VideoEntry& video_locked(const std::string& video, p2p::Instant now);
  void prune_locked(p2p::Instant now);

  std::shared_ptr<DerivedHost> host_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, VideoEntry> videos_;
  std::unordered_map<std::string, PieceEntry> pieces_;
};

}  // namespace corvetail::app
