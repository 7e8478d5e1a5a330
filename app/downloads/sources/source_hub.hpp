#pragma once
// SourceHub: per media object (content id), the peers known to hold it and the provider
// searches that look for more. One hub per node, shared by handle with the downloads, the
// media commands, the layer-1 fetch and the swarm task.
//
// Per object it keeps the providers found by searches (in the order found), who listens for
// them (subscribers), the peers the download drivers reported, the state of the current or
// last search and why the object is still of interest (a deadline; being the object the user
// looks at). Beside them: the object the user looks at, the objects the user asked for, two
// admission gates (3 interactive, 2 background permits) and a queue of re-enqueue hints.
//
// Peers fill it, so it is bounded: at most 1024 idle entries after a prune, 64 providers per
// entry, and 256 background searches waiting for their permit (more are answered TooRecent).
//
// Locking: one mutex over the maps, held only for map work; subscriber events are sent under
// it (unbounded channels never wait); hints and search starts happen after it is released.
// Every search call carries the (entry id, generation) it was started with; a call that no
// longer matches changes nothing.
//
//   auto hub = SourceHub::create({timers, provider_query, holders, park, spawn});
//   hub->start_search(cid, /*background=*/false, 60s);
//   auto sub = hub->subscribe(cid);          // known providers first, then new ones, then SearchDone
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "app/downloads/sources/holder_returns.hpp"
#include "app/downloads/sources/not_found_park.hpp"
#include "app/downloads/sources/provider_cursor.hpp"
#include "app/downloads/sources/search_gate.hpp"
#include "app/network_queues/swarm_command.hpp"
#include "app/state/state_media_holders.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::downloads {

inline constexpr std::size_t kHubEntriesMax = 1024;
inline constexpr std::size_t kSourcesPerEntryMax = 64;
inline constexpr std::size_t kBackgroundWaitingMax = 256;
inline constexpr std::size_t kInteractivePermits = 3;
inline constexpr std::size_t kBackgroundPermits = 2;
inline constexpr auto kIdleEntryLife = std::chrono::seconds(300);
inline constexpr auto kInterestAfterLeaving = std::chrono::seconds(300);
inline constexpr auto kParkedResearchEvery = std::chrono::seconds(20);

namespace source_event {
struct Found {
  p2p::PeerId peer;
};
struct SearchDone {};
}  // namespace source_event
using SourceEvent = std::variant<source_event::Found, source_event::SearchDone>;

/// One listener of an object's providers, with its cursor for `sources_since`.
struct SourceSubscription : ProviderCursor {
  p2p::Receiver<SourceEvent> events;
  /// Lives as long as the subscription: the hub drops listeners whose token is gone.
  std::shared_ptr<const int> alive = std::make_shared<const int>(0);
};

enum class SearchStart : std::uint8_t { Started = 0, AlreadyRunning = 1, TooRecent = 2 };

/// Why the download scheduler should take an object up again.
struct RequeueHint {
  enum class Reason : std::uint8_t { DhtProvider = 0, NewPeer = 1, Expiry = 2, HolderBack = 3 };
  Reason reason = Reason::Expiry;
  /// The provider (DhtProvider), the new peer (NewPeer) or the holder back (HolderBack); none for
  /// Expiry.
  std::optional<p2p::PeerId> peer;
  std::string cid;
};
/// "proveedor DHT …", "peer nuevo …", "vuelve …" or "caducidad".
std::string requeue_reason_text(const RequeueHint& hint);
/// The holders a park waits for, as its log line names them: "espera a …, …" or "sin titular
/// conocido".
std::string park_holders_text(std::span<const p2p::PeerId> holders);

/// The network task's account of a finished provider lookup.
struct ProviderQuerySummary {
  p2p::Duration elapsed{};
  std::uint32_t requests = 0;
  std::uint32_t responses = 0;
  std::uint32_t failures = 0;
  bool timed_out = false;
};

/// Starts a provider lookup and gives where its reports arrive.
using ProviderQuery = std::function<p2p::Receiver<ProviderSearchReport>(const std::string& cid)>;
/// Runs a task beside the caller (detached on the runtime; tests keep them to poll by hand).
using TaskSpawner = std::function<void(p2p::BoxFuture<void>)>;

struct SourceHubParts {
  std::shared_ptr<p2p::TimerSource> timers;
  ProviderQuery provider_query;
  std::shared_ptr<MediaHolderCache> holder_cache;
  std::shared_ptr<NotFoundPark> park;
  TaskSpawner spawn;
  /// The budget of a holder's return lines, the node's own where it has one.
  std::shared_ptr<HolderReturns> returns = std::make_shared<HolderReturns>();
};

class SourceHub : public std::enable_shared_from_this<SourceHub> {
 public:
  static std::shared_ptr<SourceHub> create(SourceHubParts parts);

  /// Stores the node's own peer id once; a provider equal to it is never recorded.
  void set_local_peer(const p2p::PeerId& peer);
  /// The hint receiver; the second and later calls get none.
  std::optional<p2p::Receiver<RequeueHint>> take_requeue_hints();

  void add_sources(std::string_view cid, const std::vector<p2p::PeerId>& peers);
  void add_source(std::string_view cid, const p2p::PeerId& peer);
  bool is_known_source(std::string_view cid, const p2p::PeerId& peer) const;
  /// Keeps the object of interest for 300 s from now.
  void set_deadline(std::string_view cid);
  /// The object the user looks at; the one left stays of interest for at least 300 s.
  void set_current(std::optional<std::string_view> cid);
  bool is_of_interest(std::string_view cid) const;
  /// Whether a park of the object lifting now is hinted for requeueing: it is of interest or
  /// wanted.
  bool takes_up_lifted(std::string_view cid) const;
  /// Whether sources are still being sought for the object: it is the one the user looks at, or
  /// its search deadline lies ahead. False without an entry. The express retry policy never
  /// parks such an object.
  bool is_searching(std::string_view cid) const;
  void enqueue(std::string_view cid);
  void remove(std::string_view cid);
  void remove_many(const std::vector<std::string>& cids);
  void clear();
  /// Drops the entry (its subscriptions close without SearchDone), the wish and `current`.
  void forget(std::string_view cid);

  /// Every provider known so far, then the running search's; SearchDone ends it.
  SourceSubscription subscribe(std::string_view cid);
  /// The next event, or none once the channel is closed and empty.
  static p2p::BoxFuture<std::optional<SourceEvent>> next_update(SourceSubscription& subscription);
  /// Providers found since the cursor, which moves on; all of them when the entry was replaced.
  std::vector<p2p::PeerId> sources_since(std::string_view cid, ProviderCursor& cursor);
  /// Only the node's own peer is skipped.
  bool peer_skipped(std::string_view cid, const p2p::PeerId& peer) const;

  SearchStart start_search(std::string_view cid, bool background, p2p::Duration min_interval);
  std::shared_ptr<SearchNotify> search_notifier(std::string_view cid, std::uint64_t id, std::uint64_t generation) const;
  bool mark_query_started(std::string_view cid, std::uint64_t id, std::uint64_t generation);
  bool add_found_provider(std::string_view cid, std::uint64_t id, std::uint64_t generation, const p2p::PeerId& peer,
                          p2p::Duration found_after);
  void finish_search(std::string_view cid, std::uint64_t id, std::uint64_t generation,
                     const std::optional<ProviderQuerySummary>& summary);
  /// Every 5 s: prune, Expiry hints, background re-searches of parked objects of interest.
  std::size_t tick();
  /// A peer's first connection lifted `lifted`; hints those of interest or wanted.
  std::size_t on_new_peer(const p2p::PeerId& peer, const std::vector<std::string>& lifted);
  /// A holder seen before connected again and `lifted` were the parks that waited for him; hints
  /// (each once) those of interest or wanted, or that a lane still holds for later (`held`,
  /// called without the hub's lock).
  std::size_t on_holder_back(const p2p::PeerId& holder, const std::vector<std::string>& lifted,
                             const std::function<bool(std::string_view cid)>& held);
  /// The holders a park of `cid` made now waits for: the peer `asked`, the providers found, then
  /// the peers lately seen holding it; never the node's own, at most kParkHoldersMax.
  std::vector<p2p::PeerId> park_holders(std::string_view cid, const std::optional<p2p::PeerId>& asked) const;

  ProviderQuery& provider_query() { return parts_.provider_query; }
  SearchGate& gate(bool background) { return background ? *background_gate_ : *interactive_gate_; }
  std::shared_ptr<p2p::TimerSource> timers() const { return parts_.timers; }
  std::size_t entry_count() const;
  /// Background searches still waiting for their permit.
  std::size_t background_waiting() const;

 private:
  struct Entry {
    std::vector<p2p::PeerId> sources;
    std::vector<std::pair<p2p::PeerId, p2p::Duration>> found;
    struct Subscriber {
      p2p::Sender<SourceEvent> events;
      std::weak_ptr<const int> alive;
    };
    std::vector<Subscriber> subscribers;
    p2p::Instant last_access;
    std::optional<p2p::Instant> query_started_at;
    std::optional<p2p::Instant> last_search_done_at;
    std::optional<p2p::Instant> deadline;
    std::shared_ptr<SearchNotify> search_notify = std::make_shared<SearchNotify>();
    std::unordered_set<p2p::PeerId> known;
    std::uint64_t id = 0;
    std::uint64_t generation = 0;
    bool searching = false;
    bool background = true;
  };
  struct SearchLaunch {
    std::string cid;
    std::uint64_t id = 0;
    std::uint64_t generation = 0;
    bool background = true;
  };

  explicit SourceHub(SourceHubParts parts);
  Entry& get_or_create_locked(std::string_view cid, p2p::Instant now);
  Entry* find_locked(std::string_view cid);
  const Entry* find_locked(std::string_view cid) const;
  bool of_interest_locked(std::string_view cid, const Entry& entry, p2p::Instant now) const;
  bool takes_up_lifted_locked(std::string_view cid, p2p::Instant now) const;
  void prune_locked(p2p::Instant now, std::size_t keep_at_most);
  std::size_t background_waiting_locked() const;
  static void begin_search_locked(Entry& entry, bool background);
  void launch(SearchLaunch launch);
  void hint(RequeueHint hint);

  SourceHubParts parts_;
  std::shared_ptr<SearchGate> interactive_gate_;
  std::shared_ptr<SearchGate> background_gate_;
  // The receiver comes first: the sender's initialiser stores it there.
  std::mutex requeue_rx_mutex_;
  std::optional<p2p::Receiver<RequeueHint>> requeue_rx_;
  p2p::Sender<RequeueHint> requeue_tx_;
  mutable std::mutex local_peer_mutex_;
  std::optional<p2p::PeerId> local_peer_;

  mutable std::mutex mutex_;
  std::optional<std::string> current_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_set<std::string> wanted_;
  std::uint64_t next_entry_id_ = 0;
};

}  // namespace corvetail::app::downloads
