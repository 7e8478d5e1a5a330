// The task of an on-demand fetch: direct requests, the express hand-off and, for a small object
// with desktop peers connected, the whole-object broadcast and its wait over fixed checkpoints.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>

#include "app/commands/media/on_demand/media_senders.hpp"
#include "app/commands/media/on_demand/on_demand_fetch.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/network_queues/queue_command.hpp"
#include "app/program/log_text.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "core/media/object_names.hpp"
#include "core/store/media_messages.hpp"

namespace corvetail::app {
namespace {

using swarm_task::truncate_utf8;

/// The object leaves the in-flight set when the task ends, however it ends.
struct InFlightRelease {
  // Shared ownership and a copy of the id keep the destructor valid whatever else of the task is
  // already gone.
  std::shared_ptr<MediaCommandState> records;
  std::string cid;
  ~InFlightRelease() { records->on_demand_in_flight.erase(cid); }
};

// A size of 0 means unknown. The senders are read only when the plan has no author, so an empty
// list does not prove that nobody posted the object.
struct StoredFacts {
  std::uint64_t size = 0;
  std::vector<p2p::PeerId> senders;
};

bool contains(const std::vector<p2p::PeerId>& peers, const p2p::PeerId& peer) {
  return std::find(peers.begin(), peers.end(), peer) != peers.end();
}

std::string quoted_short_ids(const std::vector<p2p::PeerId>& peers) {
  std::string text = "[";
  for (const auto& peer : peers) text += (text.size() > 1 ? ", \"" : "\"") + swarm_task::peer_id_short(peer) + "\"";
  return text + "]";
}

// Wall-clock time, unlike the node's timers used elsewhere in the task. A clock set before 1970
// gives 0, as a negative count would turn into a huge unsigned one.
std::uint64_t unix_ms_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Milliseconds since the task began, for the log lines. It keeps a reference to the context, so it
// must not outlive it; in the task both live in the coroutine's frame.
class FetchClock {
 public:
  explicit FetchClock(const MediaFetchContext& context) : context_(context), start_(context.now()) {}
  long long ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(context_.now() - start_).count();
  }

 private:
  const MediaFetchContext& context_;
  p2p::Instant start_;
};

// The job takes its own store pointer, folder and id. A lost job answers false, so the wait goes
// on as if the object had not come.
p2p::BoxFuture<bool> on_disk_later(const FetchAccount& account, std::string cid) {
  return on_blocking_pool<bool>(
      [store = account.store, folder = account.data_folder, cid = std::move(cid)] {
        return object_on_disk(*store, folder, cid);
      },
      false);
}

/// The holders the chunk ledger does not expect in time and that were not asked yet are asked
/// whether their connection lives; the note that all of them are in time is written once.
p2p::Task<void> probe_silent_holders(MediaFetchContext context, std::string cid, std::set<p2p::PeerId>* probed,
                                     bool* noted, long long ms) {
  const std::string_view short_cid = truncate_utf8(cid, 16);
  // Read afresh at each call, so a holder that turned up since the last checkpoint is considered
  // too.
  const auto holders = context.state.recent_media_holders(cid);
  const auto lanes = context.lanes();
  std::vector<p2p::PeerId> to_probe;
  for (const auto& holder : holders) {
    if (!probed->contains(holder) && !lanes->source_within_deadline(holder)) to_probe.push_back(holder);
  }
  // The list is empty for one of three reasons: no holders, all of them asked before, or the rest
  // still within their deadline. The note is true only of the last, and `unasked` tells it from
  // the others.
  if (to_probe.empty()) {
    const bool unasked = std::any_of(holders.begin(), holders.end(), [&](const auto& h) { return !probed->contains(h); });
    if (!*noted && unasked) {
      spdlog::info("[ON-DEMAND] {} sin la pieza, pero su(s) proveedor(es) la trae(n) dentro de plazo: no se le(s) "
                   "pregunta aún +{}ms",
                   short_cid, ms);
      *noted = true;
    }
    co_return;
  }
  spdlog::info("[ON-DEMAND] {} sin la pieza: se pregunta a {} proveedor(es) si su conexión vive +{}ms", short_cid,
               to_probe.size(), ms);
  for (const auto& peer : to_probe) {
    auto probing = queue_command(context.state.swarm_tx, SwarmCommand{command::ProbeConnection{peer}});
    co_await std::move(probing);
    // `probed` belongs to the waiting task and lasts over its checkpoints, so a holder is probed
    // at most once per fetch.
    probed->insert(peer);
  }
}

}  // namespace

// Runs in stages: direct requests to holders and author, then the express lane, then for a small
// object with desktops connected the broadcast and its wait. Objects over the size limit stop
// after the express hand-off. The task returns no result; an object seen on disk during the wait
// is announced by event, and the other endings are only logged.
p2p::Task<void> fetch_on_demand_task(MediaFetchContext context, FetchOnDemandPlan plan) {
  // Must come before the first co_return, or a missing account would leave the object in the
  // in-flight set.
  InFlightRelease release{context.state.media_commands, plan.cid};
  auto account = fetch_account(context.state);
  if (!account) co_return;
  const std::string& cid = plan.cid;
  const std::string_view short_cid = truncate_utf8(cid, 16);
  auto& records = context.records();
  const auto lanes = context.lanes();

  std::error_code error;
  auto meta = core::part_file_path(account->data_folder, cid);
  meta += "meta";
  // Decides only a log line. The error_code form keeps a file system error from throwing.
  if (std::filesystem::exists(meta, error)) {
    spdlog::info("[ON-DEMAND] {} has partial data, re-queuing to scheduler for resume", short_cid);
  }
  const FetchClock clock(context);
  // The instant that kept_since compares with in the wait: a stop by the user after it ends the
  // retries.
  const auto asked = context.now();
  const auto kept_from_background = context.state.downloads->lanes.kept_from_background;
  if (plan.first_of_burst) {
    // Raised only by the first of a burst; a fetch that joins must not cancel those started just
    // before it.
    records.burst_cancel.store(true);
    spdlog::info("[ON-DEMAND] Cancelling all other downloads (1ª de la ráfaga), prioritizing {}", short_cid);
  } else {
    spdlog::info("[ON-DEMAND] {} se suma a la ráfaga activa (sin re-cancelar a las demás)", short_cid);
  }
  // Moves the end of the margin to 60 s from now: a gesture at 1,000,000 ms sets 1,060,000, and a
  // later one overwrites it.
  if (plan.is_user) records.gesture_margin_until.store(unix_ms_now() + 60'000);
  spdlog::info("[ON-DEMAND] {} step1 dispatch +{}ms", short_cid, clock.ms());

  // Both store reads go in one job on the blocking pool, so that the coroutine's thread does not
  // wait for the database.
  auto looking_up = on_blocking_pool<StoredFacts>(
      [store = account->store, cid, own = account->own, need_senders = !plan.author] {
        StoredFacts facts;
        // The test above zero also guards the cast: a negative size would become a huge one and
        // send the object down the large-file path.
        if (auto info = core::get_media_file_info(*store, cid); info && info->media_size > 0) {
          facts.size = static_cast<std::uint64_t>(info->media_size);
        }
        if (need_senders) facts.senders = media_senders(*store, cid, own, kSendersAsked);
        return facts;
      },
      StoredFacts{});
  const StoredFacts facts = co_await std::move(looking_up);
  spdlog::info("[ON-DEMAND] {} step2 size_lookup_done +{}ms (size={})", short_cid, clock.ms(), facts.size);

  const auto holders = context.state.recent_media_holders(cid);
  for (const auto& holder : holders) {
    auto asking = lanes->request_media_from_peer(holder, {cid});
    co_await std::move(asking);
  }
  if (!holders.empty()) {
    spdlog::info("[ON-DEMAND] {} pedido directo a {} poseedor(es) pre-resuelto(s) +{}ms", short_cid, holders.size(),
                 clock.ms());
  }
  if (plan.author) {
    // An author who is also a recent holder was asked in the loop above and is not asked twice.
    if (!contains(holders, *plan.author)) {
      auto asking = lanes->request_media_from_peer(*plan.author, {cid});
      co_await std::move(asking);
      spdlog::info("[ON-DEMAND] {} pedido directo al autor +{}ms", short_cid, clock.ms());
    }
  } else {
    // Hides the instant `asked` within this block and only feeds the log line; the wait further
    // down uses the instant.
    std::vector<p2p::PeerId> asked;
    for (const auto& sender : facts.senders) {
      if (contains(holders, sender)) continue;
      auto asking = lanes->request_media_from_peer(sender, {cid});
      co_await std::move(asking);
      asked.push_back(sender);
    }
    if (!asked.empty()) {
      spdlog::info("[ON-DEMAND] {} pedido directo al autor (BD) +{}ms: {} remitente(s) {}", short_cid, clock.ms(),
                   asked.size(), quoted_short_ids(asked));
    }
  }
  // The best known source: the author, else the first stored sender, else the own id when neither
  // is known.
  const p2p::PeerId express_hint =
      plan.author ? *plan.author : (!facts.senders.empty() ? facts.senders.front() : account->own);

  // Exactly 10,485,760 bytes still takes the small path, one byte more the large one. An unknown
  // size, 0, counts as small.
  if (facts.size > kLargeObjectBytes) {
    // Marked before the hand-off, so the mark is in place when the lane receives the request.
    records.foreground_media.insert(cid);
    lanes->express(LaneRequest{express_hint, cid});
    spdlog::info("[ON-DEMAND] Large file {} ({} bytes) -> carril EXPRÉS [FOREGROUND] +{}ms", short_cid, facts.size,
                 clock.ms());
    co_return;
  }
  // Fixed for the whole wait: a network that turns metered later does not change the retry points,
  // though the abandonment test in the loop reads the flag anew.
  const auto checkpoints = on_demand_checkpoints(records.metered.load());
  auto listing = context.state.swarm_snapshot_15();
  const auto desktops = co_await std::move(listing);
  if (desktops.empty()) {
    spdlog::info("[ON-DEMAND] {} sin desktops conectados — V1 omitido, solo carril exprés +{}ms", short_cid, clock.ms());
  } else {
    auto broadcasting = context.state.request_media_from_all(cid);
    co_await std::move(broadcasting);
    spdlog::info("[ON-DEMAND] {} ({} bytes) -> V1 atomic attempt 1 +{}ms", short_cid, facts.size, clock.ms());
  }
  records.foreground_media.insert(cid);
  lanes->express(LaneRequest{express_hint, cid});
  spdlog::info("[ON-DEMAND] {} -> carril EXPRÉS (descubrimiento incondicional) +{}ms", short_cid, clock.ms());
  // The wait below follows up the broadcast, so without one the task ends here and leaves the
  // object to the express lane.
  if (desktops.empty()) co_return;

  // The broadcast above was attempt 1, so the first retry is logged as 2. Unmetered, the points 0,
  // 3 and 8 give retries 2, 3 and 4.
  std::uint64_t retries = 1;
  std::uint64_t previous = 0;
  std::set<p2p::PeerId> probed;
  bool noted = false;
  // Each round looks at the disk, sleeps up to its point, tests the reasons to give up, probes and
  // perhaps broadcasts again. When the points run out the task just ends; the express request made
  // earlier is not withdrawn.
  for (const auto& point : checkpoints) {
    // Catches an object that came during the probes and requests of the previous round, and so
    // saves the next sleep, which can be 10 s.
    auto before = on_disk_later(*account, cid);
    if (co_await std::move(before)) {
      announce_media_ready(context, cid);
      spdlog::info("[ON-DEMAND] {} V1 done (found on disk) +{}ms", short_cid, clock.ms());
      co_return;
    }
    // The points count from the start, so the sleep is the difference: 0, 3, 6, 8 sleeps 0, 3, 3
    // and 2 s. The ascending order keeps this unsigned subtraction from wrapping. Time spent on
    // probes and disk reads is not deducted, so the last look comes somewhat after 66 s.
    const std::uint64_t slept = point.seconds - previous;
    auto sleeping = context.state.timers->sleep(std::chrono::seconds(slept));
    co_await std::move(sleeping);
    previous = point.seconds;
    // The user stopped it, or a storage clean-up removed it, since it was asked for (it may have
    // come meanwhile): the user wanted it gone, so no retry brings it back.
    if (kept_from_background->kept_since(cid, asked)) {
      spdlog::info("[ON-DEMAND] {} detenido por el usuario o quitado por una limpieza: no se repite +{}ms", short_cid,
                   clock.ms());
      // Comes before the second look at the disk, so an object stopped during the sleep ends here
      // without a "media-ready", even if it has arrived.
      co_return;
    }
    auto after = on_disk_later(*account, cid);
    if (co_await std::move(after)) {
      announce_media_ready(context, cid);
      spdlog::info("[ON-DEMAND] {} V1 done after {}s wait +{}ms", short_cid, slept, clock.ms());
      co_return;
    }
    // The entry step let the object through, so a park found now was set since; asking the peers
    // again would work against it.
    if (context.state.downloads->park->park_state(cid)) {
      spdlog::info("[ON-DEMAND] {} aparcado por el scheduler — corto el bucle V1 +{}ms", short_cid, clock.ms());
      co_return;
    }
    // Both are needed: on an unmetered network an abandoned video keeps its retries.
    if (records.metered.load() && context.state.downloads->abandoned->is_recently_abandoned(cid)) {
      spdlog::info("[ON-DEMAND] {} abandonado con red medida — corto el bucle V1 +{}ms", short_cid, clock.ms());
      co_return;
    }
    // The set and the flag are passed by pointer into this frame, which is valid because the probe
    // is awaited before the loop goes on.
    auto probing = probe_silent_holders(context, cid, &probed, &noted, clock.ms());
    co_await std::move(probing);
    // The first point is 0 s and a retry, so a second broadcast follows the first almost at once
    // unless a test above ended the wait.
    if (point.retry) {
      ++retries;
      auto again = context.state.request_media_from_all(cid);
      co_await std::move(again);
      spdlog::info("[ON-DEMAND] {} V1 retry {} +{}ms", short_cid, retries, clock.ms());
    }
  }
}

}  // namespace corvetail::app
