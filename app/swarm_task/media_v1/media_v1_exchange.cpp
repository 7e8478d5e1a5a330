/*
 * Runs both sides of the whole-object media exchange. A peer's request passes the rate window, the
 * id check, the copy-test hold and the coalescer before a spawned task reads the object; the event
 * that ends the reply then frees its place in the coalescer. The node's own requests are entered
 * in inflight_, and in tracked_ when their sender follows them, and an answer or a failure takes
 * both entries out. Misses and failures lead on to wider asks, retries and the time-out check.
 * tick has to be called regularly, because delayed refusals, expired asks and held requests move
 * on only there.
 */
#include "app/swarm_task/media_v1/media_v1_exchange.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "app/program/log_text.hpp"
#include "app/state/network/lethe_registry.hpp"
#include "app/swarm_task/connection_lost.hpp"
#include "app/swarm_task/media_v1/save_media.hpp"
#include "core/identity/topics.hpp"
#include "core/media/object_names.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/core/task.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::swarm_task {
namespace {

using Failure = p2p::request_response::OutboundFailure;
using Exchanged = p2p::request_response::RequestResponseMessage<std::string, core::MediaV1Response>;

// Lines a peer's requests can write, as often as it asks.
p2p::LogBudget request_log{"[MEDIA]", "media v1 request"};
// Each kind of line has its own budget, so a burst of one does not silence the others.
p2p::LogBudget waiting_log{"[MEDIA]", "media v1 request waiting for the first"};
p2p::LogBudget serve_failure_log{"[MEDIA]", "failed media v1 serve"};
p2p::LogBudget held_log{"[MEDIA]", "media v1 object held behind a copy test"};
p2p::LogBudget flood_log{"[RATE-LIMIT]", "media v1 flood"};

std::string_view short_cid(const std::string& cid) { return truncate_utf8(cid, 16); }

/// The tracker's outcome kind of a peer that answered without the object.
constexpr std::uint8_t kTrackedHasNot = 8;

// Both arguments are taken by value so that the coroutine's frame owns them: the reply channel has
// to live until the disk read ends, long after the caller has returned.
p2p::Task<void> answer_serve(MediaV1Disk disk, V1Serve serve) {
  auto serving = serve_media_v1(std::move(disk), serve.cid, serve.peer);
  auto answer = co_await std::move(serving);
  (void)serve.channel.send(std::move(answer));
}

}  // namespace

MediaV1Exchange::MediaV1Exchange(MediaV1Parts parts, core::MediaV1Behaviour& member, SwarmPort& swarm,
                                 GossipPort& gossip, const PeerState& peers)
    : parts_(std::move(parts)), member_(member), swarm_(swarm), gossip_(gossip), peers_(peers) {}

void MediaV1Exchange::handle_event(core::MediaV1Event& event) {
  if (auto* message = std::get_if<Message>(&event.value)) {
    // Noted before the message is sorted, so requests and answers, empty ones included, both count
    // as activity.
    parts_.activity->note(message->peer, parts_.timers->now());
    if (std::holds_alternative<Exchanged::Request>(message->message.value)) {
      return on_request(message->peer, event);
    }
    auto& response = std::get<Exchanged::Response>(message->message.value);
    return on_response(message->peer, response.request_id.value, std::move(response.response));
  }
  if (auto* failure = std::get_if<core::MediaV1Event::OutboundFailure>(&event.value)) return on_failure(*failure);
  if (auto* failed = std::get_if<core::MediaV1Event::InboundFailure>(&event.value)) {
    if (serve_failure_log.allow()) {
      spdlog::warn("Media serve to {} failed: {}", failed->peer.to_base58(), failed->error.debug());
    }
    // A failed reply and a sent one both end in finish_serve. Without that call the coalescer
    // would go on treating the first serve as under way, and requests waiting behind it would stay
    // there until tick unsticks them.
    return finish_serve(failed->request_id, false);
  }
  if (auto* sent = std::get_if<core::MediaV1Event::ResponseSent>(&event.value)) finish_serve(sent->request_id, true);
}

// One window for both media protocols: what a peer asked by v2 counts against its v1 share.
MediaV1Exchange::Rate MediaV1Exchange::count_request(const p2p::PeerId& peer, p2p::Instant now) {
  const auto count = parts_.rate_window->count_request(peer, now);
  if (count <= kV1RequestsPerWindow) return Rate::Within;
  // Above the v1 share, a line is considered only when the count is a multiple of 120, and the
  // budget can still withhold it.
  if (count % 120 == 0 && flood_log.allow()) {
    spdlog::warn("[RATE-LIMIT] {} flooding V1 media ({} reqs/60s) — answering empty", peer.to_base58(), count);
  }
  return count > kMediaV2RateLimit ? Rate::Flood : Rate::OverShare;
}

void MediaV1Exchange::on_request(const p2p::PeerId& peer, core::MediaV1Event& event) {
  auto& message = std::get<Message>(event.value);
  auto& request = std::get<Exchanged::Request>(message.message.value);
  const auto now = parts_.timers->now();
  if (request_log.allow()) {
    spdlog::info("Media request from {}: CID {}", peer.to_base58(), utf8_lossy(as_bytes(request.request)));
  }
  // The rate is checked before the id, the hold list and the coalescer, so a refused request takes
  // no place in them and costs no disk read. It has still been counted, so a peer that keeps
  // asking stays over its limit.
  if (const auto rate = count_request(peer, now); rate != Rate::Within) {
    // The channel sits behind a shared_ptr so that the closure can be copied and can send from its
    // const call operator. It may be called at once below or kept by refusals_ until tick finds it
    // due.
    auto answer = [channel = std::make_shared<V1ReplyChannel>(std::move(request.channel))] { (void)channel->send({}); };
    // Past the v1 share, an honest peer may still be downloading by v2 at its pace: its empty
    // answer goes at once. Past both protocols' limit it is a flood, whose answers wait.
    if (rate == Rate::Flood) return refusals_.refuse(peer, std::move(answer), now);
    return answer();
  }
  // The id is text chosen by the peer. One that is not a piece id goes no further than this, and
  // the log gives its length instead of its contents.
  if (!core::is_piece_id(request.request)) {
    spdlog::debug("[MEDIA] V1 de {} con un identificador que no es de pieza ({} bytes): vacío", peer.to_base58(),
                  request.request.size());
    return (void)request.channel.send({});
  }
  V1Serve asked{peer, request.request, request.request_id, std::move(request.channel)};
  if (parts_.under_test(asked.cid)) {
    // The hold list is bounded: once it has kV1HeldMax entries, further requests get an empty
    // answer at once instead of waiting for the copy test.
    if (held_.size() >= kV1HeldMax) return (void)asked.channel.send({});
    if (held_log.allow()) {
      spdlog::info("[MEDIA] V1 de {} por {}, del que hay una prueba de copia abierta: espera a que acabe",
                   peer_id_short(peer), short_cid(asked.cid));
    }
    held_.push_back(std::move(asked));
    return;
  }
  admit(std::move(asked), now);
}

// Hands the channel to the coalescer, which keeps it on Wait and gives it back on Refuse and
// Serve; those two cases read admitted.channel, so it must be set there. Held requests come
// through here again from tick, without being counted a second time in the rate window.
void MediaV1Exchange::admit(V1Serve request, p2p::Instant now) {
  auto admitted = serving_.admit(request.peer, request.cid, request.request_id, std::move(request.channel), now);
  switch (admitted.verdict) {
    case V1Coalescer::Verdict::Wait:
      if (waiting_log.allow()) {
        spdlog::info("[MEDIA] V1 de {} por {}: ya va de camino a ese par, esta petición espera a la primera",
                     peer_id_short(request.peer), short_cid(request.cid));
      }
      return;
    case V1Coalescer::Verdict::Refuse: return (void)admitted.channel->send({});
    case V1Coalescer::Verdict::Serve:
      return start_serve({request.peer, std::move(request.cid), request.request_id, std::move(*admitted.channel)});
  }
}

void MediaV1Exchange::start_serve(V1Serve serve) {
  // The work runs in its own task, so a slow disk does not hold up the network loop. Without a
  // spawner the serve is dropped here, and its channel with it.
  if (parts_.spawn) parts_.spawn(p2p::boxed(answer_serve(parts_.disk, std::move(serve))));
}

// Ends the serve of a request and acts on what the coalescer decides for those that waited behind
// it. Some may get an empty answer, and at most one is promoted to a serve of its own, whose end
// comes back through this method.
void MediaV1Exchange::finish_serve(V1RequestId request, bool sent) {
  auto finish = serving_.finished(request, sent, parts_.timers->now());
  for (auto& channel : finish.answer_empty) (void)channel.send({});
  if (!finish.serve) return;
  spdlog::info("[MEDIA] V1 de {} por {}: la primera respuesta falló, se sirve la petición que esperaba",
               peer_id_short(finish.serve->peer), short_cid(finish.serve->cid));
  start_serve(std::move(*finish.serve));
}

// Takes the tracker out of the map, so a request reports its outcome once. An empty result is
// normal: it means that nobody follows this request.
std::optional<MediaTracker> MediaV1Exchange::take_tracker(std::uint64_t request) {
  auto found = tracked_.find(request);
  if (found == tracked_.end()) return std::nullopt;
  auto tracker = std::move(found->second);
  tracked_.erase(found);
  return tracker;
}

void MediaV1Exchange::on_response(const p2p::PeerId& peer, std::uint64_t request, core::MediaV1Response response) {
  // Even an empty answer, or one to an unknown id, shows that the connection still works, so the
  // peer's time-out count goes before anything else is looked at.
  timeouts_.forget(peer);
  auto tracker = take_tracker(request);
  auto finished = inflight_.finish(request);
  // The pair comes from the node's own record, not from the answer. An id without a record is
  // dropped, since there is no content id to save it under.
  if (!finished) return;
  auto& cid = finished->pair.second;
  // Asked for before the user stopped it or a storage clean-up removed it, and nobody has asked
  // since: the user wanted it gone, so it is not written back.
  if (!response.data.empty() && parts_.removed_since_asked(cid, finished->asked)) {
    spdlog::info("[MEDIA] {} llega de {} tras detenerse o quitarlo una limpieza: no se guarda", short_cid(cid),
                 peer_id_short(peer));
    if (tracker) (void)tracker->try_send(MediaTrackEvent{MediaTrackOutcome{static_cast<std::uint8_t>(TrackedOutcome::SaveLost), peer}});
    // Returning here skips the holder miss, so the ask is not widened to other peers for an object
    // that was removed.
    return;
  }
  // An empty answer is treated as not having the object. It can also mean a refusal for now: this
  // node itself answers empty when a peer is over its rate or the hold list is full.
  if (!response.data.empty()) return start_save(peer, std::move(cid), std::move(response), std::move(tracker));
  if (tracker) (void)tracker->try_send(MediaTrackEvent{MediaTrackOutcome{kTrackedHasNot, peer}});
  spdlog::debug("Peer {} doesn't have media {}", peer.to_base58(), short_cid(cid));
  note_holder_miss(cid, peer);
}

void MediaV1Exchange::start_save(const p2p::PeerId& peer, std::string cid, core::MediaV1Response response,
                                 std::optional<MediaTracker> tracker) {
  // Without a spawner the bytes are dropped, and the tracker is given no outcome.
  if (!parts_.spawn) return;
  std::function<void(TrackedOutcome)> report;
  if (tracker) {
    // The closure owns its tracker and a copy of the peer id, because the save goes on after the
    // event that brought the answer is gone. For an untracked request, report stays an empty
    // function.
    report = [tracker = std::move(*tracker), peer](TrackedOutcome outcome) mutable {
      (void)tracker.try_send(MediaTrackEvent{MediaTrackOutcome{static_cast<std::uint8_t>(outcome), peer}});
    };
  }
  parts_.spawn(save_media_v1_response({parts_.disk, std::move(cid), peer, std::move(response), parts_.loop_events,
                                       parts_.commands, parts_.events, std::move(report), parts_.stored}));
}

void MediaV1Exchange::on_failure(const core::MediaV1Event::OutboundFailure& failure) {
  auto tracker = take_tracker(failure.request_id.value);
  // The request leaves the table before anything below runs. Otherwise retry would find this same
  // pair still in flight and could not ask the failed peer again.
  auto finished = inflight_.finish(failure.request_id.value);
  if (!finished) return;
  const auto& cid = finished->pair.second;
  // A response cut by its connection's loss is a lost request, whatever layer noticed it.
  const bool lost = is_connection_lost(failure.error);
  if (tracker) {
    // The tracker gets ConnectionClosed for any loss of the connection, even where the error
    // itself carries another kind.
    const auto kind = lost ? Failure::Kind::ConnectionClosed : failure.error.kind;
    (void)tracker->try_send(MediaTrackEvent{MediaTrackOutcome{static_cast<std::uint8_t>(kind), failure.peer}});
  }
  spdlog::warn("Media request to {} failed for {}: {}", failure.peer.to_base58(), short_cid(cid), failure.error.debug());
  // A failure counts as a miss of this holder, just as an empty answer does, so the wider ask need
  // not wait for its time limit.
  note_holder_miss(cid, failure.peer);
  if (failure.error.kind == Failure::Kind::Timeout) zombie_check(failure.peer);
  // A tracked request's sender decides itself whom to ask next.
  if (!tracker) retry(cid, failure.peer, lost, finished->asked);
}

// Servers move large objects slowly: their time-outs never close a connection.
void MediaV1Exchange::zombie_check(const p2p::PeerId& peer) {
  if (peers_.relay_server_peers->contains(peer) || peers_.nerve_peers->contains(peer)) return;
  // Stays false when try_use does not run the callback; the peer is then counted like any other.
  bool lethe = false;
  (void)peers_.lethe_registry->try_use([&](LetheRegistry& registry) { lethe = registry.contains(peer); });
  if (lethe) {
    spdlog::debug("[RR-TIMEOUT] media timeout a infra {} — NO se cierra la conexión (transferencia lenta, no zombi)",
                  peer_id_short(peer));
    return;
  }
  // With time-outs at 10 s and 50 s the second closes the connection. An answer at 30 s would have
  // cleared the entry, and the one at 50 s would count as a first again.
  if (timeouts_.note_timeout(peer, parts_.timers->now())) {
    spdlog::warn("[RR-TIMEOUT] Closing zombi connection to {} after 2 consecutive media timeouts in 60s window",
                 peer_id_short(peer));
    return swarm_.disconnect_peer(peer);
  }
  spdlog::info("[RR-TIMEOUT] First media timeout to {} — not closing yet (zombi confirmed only on second)",
               peer_id_short(peer));
}

// Chooses a peer to repeat a failed, untracked request to. The time of the first ask travels with
// the repeat, so a removal after that ask still stops it, however many attempts lie between.
// Nothing is repeated either once the object counts as settled.
void MediaV1Exchange::retry(const std::string& cid, const p2p::PeerId& failed, bool closed, p2p::Instant asked) {
  if (parts_.settled(cid) || parts_.removed_since_asked(cid, asked)) return;
  std::vector<p2p::PeerId> candidates;
  if (parts_.holders) {
    const bool any_desktop = peers_.desktop_peers->size() > 0;
    for (const auto& holder : parts_.holders->recent(cid)) {
      // A holder must be connected and not already asked for this object. Once any desktop peer is
      // known, holders outside that set are passed over as well.
      if (!swarm_.is_connected(holder) || inflight_.contains(holder, cid)) continue;
      if (any_desktop && !peers_.desktop_peers->contains(holder)) continue;
      candidates.push_back(holder);
    }
  }
  // The failed peer is worth asking again only if the loss of its connection was the cause, it is
  // connected again and no other request for the object is open with it. After a time-out, for
  // example, it does not qualify.
  const bool ask_failed_again = closed && swarm_.is_connected(failed) && !inflight_.contains(failed, cid);
  // Called even with no candidates, because it also notes the failure, which peer_back uses when
  // the failed peer returns.
  auto next = retries_.note_failure(cid, failed, ask_failed_again, candidates, parts_.timers->now());
  if (!next) {
    spdlog::debug("[MEDIA-RETRY] {} sin reintento ahora (se le repetirá a {} si vuelve)", short_cid(cid),
                  peer_id_short(failed));
    return;
  }
  spdlog::info("[MEDIA-RETRY] {} se repite a {} (fallidas apuntadas: {})", short_cid(cid), peer_id_short(*next),
               retries_.size());
  const auto id = member_.send_request(*next, cid);
  inflight_.record(id.value, *next, cid, asked);
}

// Picks the connected peers worth asking for media. With D a known desktop, R a relay server and X
// unknown, the result is D alone; if no desktop peer were known, it would be D and X.
std::vector<p2p::PeerId> MediaV1Exchange::app_candidates() const {
  auto connected = swarm_.connected_peers();
  if (peers_.desktop_peers->size() > 0) {
    std::erase_if(connected, [&](const p2p::PeerId& peer) { return !peers_.desktop_peers->contains(peer); });
  } else {
    std::erase_if(connected, [&](const p2p::PeerId& peer) {
      return peers_.relay_server_peers->contains(peer) || peers_.nerve_peers->contains(peer);
    });
  }
  return connected;
}

std::pair<std::size_t, std::size_t> MediaV1Exchange::send_to_peers(const std::vector<p2p::PeerId>& targets,
                                                                   const std::string& cid) {
  std::size_t sent = 0;
  std::size_t skipped = 0;
  for (const auto& target : targets) {
    // Tested for each target just before sending, so a peer listed twice is asked once. With three
    // targets, one of them already in flight, the result is {2, 1}.
    if (inflight_.contains(target, cid)) {
      ++skipped;
      continue;
    }
    // Dated now, as a fresh ask: a removal that happened earlier does not make the answer
    // unwanted.
    inflight_.record(member_.send_request(target, cid).value, target, cid, parts_.timers->now());
    ++sent;
  }
  return {sent, skipped};
}

// Asks for an object in two stages when its groups are known: first the probable holders, then,
// through widen, the rest if those miss or take too long. Without groups, or when probables_
// admits none, all candidates are asked at once.
void MediaV1Exchange::request_from_all(const command::RequestMediaFromAll& asked) {
  const auto candidates = app_candidates();
  const auto desktop_known = peers_.desktop_peers->size();
  std::vector<p2p::PeerId> targets = candidates;
  std::string note;
  if (asked.group_ids.empty()) {
    note = fmt::format("sin grupo conocido: a las {} apps conectadas", candidates.size());
  } else {
    std::set<p2p::PeerId> members;
    for (const auto& group : asked.group_ids) {
      // A set, because the same peer may be on the topics of several groups.
      for (auto& peer : gossip_.topic_peers(core::group_topic(group))) members.insert(std::move(peer));
    }
    std::vector<p2p::PeerId> holders;
    if (parts_.holders) {
      for (auto& holder : parts_.holders->recent(asked.cid)) {
        // Recent holders count only if they are on one of the groups' topics; their order from
        // recent is kept.
        if (members.contains(holder)) holders.push_back(std::move(holder));
      }
    }
    if (auto probable = parts_.probables->admit(asked.cid, parts_.timers->now(), holders)) {
      note = fmt::format("solo a los probables: {} de {} apps conectadas", probable->size(), candidates.size());
      targets = std::move(*probable);
    } else {
      note = fmt::format("sin probables que la traigan: a las {} apps conectadas", candidates.size());
    }
  }
  const auto [sent, skipped] = send_to_peers(targets, asked.cid);
  spdlog::info("[NET] Requesting media {} from {} desktop peers (desktop_set={}, fallback={}, ya en vuelo con {}; {})",
               short_cid(asked.cid), sent, desktop_known, desktop_known == 0, skipped, note);
}

void MediaV1Exchange::request_from_peer(const command::RequestMediaFromPeer& asked) {
  std::size_t sent = 0;
  for (const auto& cid : asked.cids) sent += send_to_peers({asked.peer}, cid).first;
  spdlog::debug("[NET] {} de {} objeto(s) pedidos enteros a {}", sent, asked.cids.size(), asked.peer.to_base58());
}

// Sends requests whose outcomes go to the sender's tracker. The meaning of asked.peers depends on
// the mode: with broadcast it lists peers to leave out, otherwise it lists the peers to ask.
void MediaV1Exchange::request_tracked(command::RequestMediaTracked asked) {
  const auto local = swarm_.local_peer_id();
  std::vector<p2p::PeerId> targets;
  // Drops this node's own id and repeats, and keeps the order given.
  auto add = [&](const p2p::PeerId& peer) {
    if (peer != local && std::ranges::find(targets, peer) == targets.end()) targets.push_back(peer);
  };
  if (asked.broadcast) {
    const auto candidates = app_candidates();
    for (const auto& peer : candidates) {
      bool lethe = false;
      (void)peers_.lethe_registry->try_use([&](LetheRegistry& registry) { lethe = registry.contains(peer); });
      if (!lethe && std::ranges::find(asked.peers, peer) == asked.peers.end()) add(peer);
    }
    const auto desktop_known = peers_.desktop_peers->size();
    spdlog::info("[NET] Requesting media {} from {} desktop peers (seguida, {} excluido(s); desktop_set={}, fallback={})",
                 short_cid(asked.cid), targets.size(), candidates.size() > targets.size() ? candidates.size() - targets.size() : 0,
                 desktop_known, desktop_known == 0);
  } else {
    for (const auto& peer : asked.peers) add(peer);
    spdlog::debug("[NET] V1 seguida de {} a {} peer(s)", short_cid(asked.cid), targets.size());
  }
  std::vector<std::uint64_t> ids;
  const auto now = parts_.timers->now();
  for (const auto& target : targets) {
    // Unlike send_to_peers, this does not skip a pair already in flight. Two requests may then be
    // open for the same peer and object, which is why the table holds a count and not a flag.
    ids.push_back(member_.send_request(target, asked.cid).value);
    inflight_.record(ids.back(), target, asked.cid, now);
  }
  (void)asked.tracker.try_send(MediaTrackEvent{MediaTrackAsked{targets}});
  // The list of peers asked has already gone to the tracker, so it comes before any outcome. Each
  // id gets its own copy of the tracker, since the answers arrive separately.
  for (const auto id : ids) tracked_.insert_or_assign(id, asked.tracker);
}

// Thumbnails go to all connected peers except relay servers, with no preference for desktop peers
// and no first round of probables. The return value leaves out peers that were already being
// asked.
std::size_t MediaV1Exchange::auto_fetch_thumbnail(const std::string& thumb_cid) {
  auto peers = swarm_.connected_peers();
  std::erase_if(peers, [&](const p2p::PeerId& peer) { return peers_.relay_server_peers->contains(peer); });
  const auto [sent, skipped] = send_to_peers(peers, thumb_cid);
  spdlog::info("[THUMB] Auto-fetching thumbnail {} from {} peers", short_cid(thumb_cid), sent);
  return sent;
}

// Second stage of an ask: of candidates A, B and C, with A asked as a probable, B and C are asked
// now. Peers with the object already in flight are skipped here too.
void MediaV1Exchange::widen(const std::vector<p2p::PeerId>& candidates, const WidenRequest& request,
                            std::string_view reason) {
  std::vector<p2p::PeerId> rest;
  std::ranges::copy_if(candidates, std::back_inserter(rest),
                       [&](const p2p::PeerId& peer) { return !request.asked.contains(peer); });
  const auto [sent, skipped] = send_to_peers(rest, request.cid);
  spdlog::info("[NET] Requesting media {} from {} desktop peers ({}: al resto, tras {} probable(s); ya en vuelo con {})",
               short_cid(request.cid), sent, reason, request.asked.size(), skipped);
}

void MediaV1Exchange::note_holder_miss(const std::string& cid, const p2p::PeerId& peer) {
  // note_miss gives a request back only when it is time to ask the others; until then the miss is
  // merely noted.
  if (auto request = parts_.probables->note_miss(cid, peer)) widen(app_candidates(), *request, "los probables no la tienen");
}

void MediaV1Exchange::tick() {
  const auto now = parts_.timers->now();
  (void)refusals_.answer_due(now);
  if (auto due = parts_.probables->expire(now); !due.empty()) {
    // Worked out once for all the expired requests, as the connected peers do not change within
    // this pass.
    const auto candidates = app_candidates();
    for (const auto& request : due) widen(candidates, request, "los probables no la han traído a tiempo");
  }
  for (auto& serve : serving_.unstick(now)) {
    spdlog::info("[MEDIA] V1 de {} por {}: la primera respuesta no acaba, se sirve la petición que esperaba",
                 peer_id_short(serve.peer), short_cid(serve.cid));
    start_serve(std::move(serve));
  }
  std::vector<V1Serve> still;
  // held_ is emptied first and rebuilt from the requests still under test, in their old order.
  // admit must not add to held_, because the assignment after the loop replaces its contents.
  for (auto& request : std::exchange(held_, {})) {
    if (parts_.under_test(request.cid)) {
      still.push_back(std::move(request));
    } else {
      admit(std::move(request), now);
    }
  }
  held_ = std::move(still);
}

void MediaV1Exchange::peer_back(const p2p::PeerId& peer) {
  // This has to come before the repeats are chosen: counts left from the old connection would mark
  // pieces as in flight and hold them back.
  inflight_.reopen_peer(peer);
  if (peers_.relay_server_peers->contains(peer)) return;
  const auto now = parts_.timers->now();
  auto again = retries_.for_returning_peer(peer, now, [&](const std::string& cid) { return inflight_.contains(peer, cid); });
  // What a storage clean-up removed since is not asked again: the repeat is nobody's new ask.
  std::erase_if(again, [&](const std::string& cid) { return parts_.removed_since_asked(cid, p2p::Instant::min()); });
  if (again.empty()) return;
  spdlog::info("[MEDIA] {} vuelve: se le repiten {} pieza(s) que fallaron con él (fallidas apuntadas: {})",
               peer_id_short(peer), again.size(), retries_.size());
  // The repeats are dated now, so from here on only a later removal makes their answers unwanted.
  for (const auto& cid : again) inflight_.record(member_.send_request(peer, cid).value, peer, cid, now);
}

// Clears what was kept for serving this peer, since no reply can reach it. The node's own requests
// to it stay in inflight_ until their failure events arrive, and noted failures stay in retries_
// for peer_back.
void MediaV1Exchange::peer_gone(const p2p::PeerId& peer) {
  serving_.forget_peer(peer);
  std::erase_if(held_, [&](const V1Serve& request) { return request.peer == peer; });
  timeouts_.forget(peer);
}

}  // namespace corvetail::app::swarm_task
