/*
 * Decides when a download needs other holders, launches a rescue task for it and folds the task's
 * result back into the lane's job. `start_rescue` enters the content id in the book as running and
 * as recent, then spawns the task with a copy of the sending end. The result waits in the book's
 * channel until `apply_rescue_result` drains it, and only that drain takes the running mark away,
 * so the lane has to keep calling it. Peers that a result reports as refused go into the book and
 * are left out of the next requests.
 */
#include "app/downloads/rescue/lane_rescue.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/downloads/download_parts.hpp"
#include "app/program/log_text.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::app::downloads {
namespace {

using swarm_task::truncate_utf8;

bool listed(const std::vector<p2p::PeerId>& peers, const p2p::PeerId& peer) {
  return std::find(peers.begin(), peers.end(), peer) != peers.end();
}

/// Candidates of the probe that have not answered as sources yet.
std::vector<p2p::PeerId> probe_pending(const DownloadJob& job) {
  std::vector<p2p::PeerId> pending;
  for (const auto& [peer, at] : job.probe.candidates) {
    if (!listed(job.sources, peer)) pending.push_back(peer);
  }
  return pending;
}

std::int64_t whole_ms(p2p::Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

/// A Lethe node takes its copy of a new object a while after the author sends it: its early "not
/// found" holds for the rescue memory's 60 s, not for the whole download. A peer the object's
/// doubts keep out (bad bytes, another size) stays out.
bool may_hold_later(const DownloadJob& job, const p2p::PeerId& peer) {
  // A job without a doubts record qualifies on being a Lethe node alone.
  return job.lethe_peers.contains(peer) && !(job.doubts && job.doubts->keeps_out(job.cid, peer));
}

std::vector<p2p::PeerId> left_out(RescueBook& book, const DownloadJob& job, p2p::Instant now) {
  std::vector<p2p::PeerId> out;
  // Expired entries go before the list is built, so a peer whose time ends exactly at `now` can be
  // asked again.
  if (auto found = book.not_holders.find(job.cid); found != book.not_holders.end()) {
    std::erase_if(found->second, [now](const auto& entry) { return entry.second <= now; });
    for (const auto& [peer, until] : found->second) out.push_back(peer);
  }
  // These refusals carry no expiry of their own. A Lethe node found both here and in the book
  // stays out until its book entry expires; after that this filter lets it be asked again.
  for (const auto& peer : job.refused) {
    if (!listed(out, peer) && !may_hold_later(job, peer)) out.push_back(peer);
  }
  return out;
}

void remember_not_holders(RescueBook& book, const RescueResult& result, ConfirmedSources& confirmed, p2p::Instant now) {
  // Sweeps the whole book, not just this content id. An id whose peers have all expired goes, and
  // so does one that `left_out` already emptied, since `none_of` is true for an empty map.
  std::erase_if(book.not_holders, [now](const auto& entry) {
    return std::none_of(entry.second.begin(), entry.second.end(), [now](const auto& peer) { return peer.second > now; });
  });
  for (const auto& peer : result.refused) {
    // A repeated refusal overwrites the old instant, so the 60 s start again from the latest
    // answer.
    book.not_holders[result.cid].insert_or_assign(peer, now + kNotHolderFor);
    confirmed.forget_confirmed_source(result.cid, peer);
  }
}

std::size_t apply_one(RescueBook& book, std::vector<DownloadJob>& active, RescueResult result,
                      ConfirmedSources& confirmed, p2p::Instant now) {
  // The running mark goes before the job is looked up, so a result for a download that has left
  // the lane still frees its content id.
  book.rescuing.erase(result.cid);
  // Non-holders are kept even when the job is gone: the book goes by content id, so a later
  // download of the same object still leaves them out.
  remember_not_holders(book, result, confirmed, now);
  const auto label = truncate_utf8(result.cid, 16);
  const auto took = whole_ms(result.elapsed);
  auto job = std::find_if(active.begin(), active.end(), [&](const auto& held) { return held.cid == result.cid; });
  if (job == active.end()) {
    spdlog::info("{} {} rescate en {} ms: la descarga ya no está en el carril ({} confirmada(s))", book.tag, label, took,
                 result.confirmed.size());
    return 0;
  }
  std::vector<p2p::PeerId> added;
  for (const auto& peer : result.confirmed) {
    // The job may have gained sources since the request copied its list, so each holder is checked
    // against the present sources as well as those already picked here.
    if (!listed(job->sources, peer) && !listed(added, peer)) added.push_back(peer);
  }
  // New holders go to the end, which leaves the positions of the existing sources unchanged.
  job->sources.insert(job->sources.end(), added.begin(), added.end());
  // A holder found now is no longer one that said it lacked the object.
  for (const auto& peer : result.confirmed) job->refused.erase(peer);
  job->lethe_peers.insert(result.lethe_confirmed.begin(), result.lethe_confirmed.end());
  job->siblings.insert(result.siblings.begin(), result.siblings.end());
  for (const auto& peer : added) {
    if (listed(result.siblings, peer)) {
      spdlog::info("[FUENTES] hermano {} confirma {} ({})", core::peer_short(peer), label, "rescate");
    }
  }
  for (const auto& peer : result.confirmed) {
    confirmed.confirm_source(result.cid, peer, listed(result.lethe_confirmed, peer));
  }
  // Also taken when holders were confirmed but every one of them was already a source of the job.
  if (added.empty()) {
    spdlog::info("{} {} rescate sin resultado en {} ms", book.tag, label, took);
    if (holder_awaits(*job)) job->nobody_found = true;
    return 0;
  }
  std::vector<std::string> names;
  for (const auto& peer : added) names.push_back(core::peer_short(peer));
  spdlog::info("{} {} rescate: +{} fuente(s) [{}] en {} ms", book.tag, label, added.size(), fmt::join(names, ", "), took);
  return added.size();
}

}  // namespace

std::string format_rescue_reason(const RescueMark& mark) {
  switch (mark.kind) {
    case RescueMark::Kind::MuteSource:
      return fmt::format("su única fuente {} está muda", mark.source ? core::peer_short(*mark.source) : "?");
    case RescueMark::Kind::FailingSource:
      return fmt::format("su única fuente {} falla", mark.source ? core::peer_short(*mark.source) : "?");
    default: return "sin fuentes";
  }
}

bool rescue_pending(const RescueBook& book, const DownloadJob& job) {
  if (book.rescuing.contains(job.cid)) return true;
  // Unanswered candidates count only while there is no source; a job with one source is not held
  // back by them.
  return job.sources.empty() && !probe_pending(job).empty();
}

bool start_rescue(RescueBook& book, DownloadJob& job, const RescueHandles& handles, p2p::Instant now) {
  RescueMark reason{RescueMark::Kind::SourcesLost, std::nullopt};
  if (job.sources.empty()) {
    // A candidate that has yet to answer may still become a source, so the rescue waits for the
    // probe.
    if (!probe_pending(job).empty()) return false;
  } else if (job.rescue_mark.kind == RescueMark::Kind::Unmarked || job.rescue_mark.kind == RescueMark::Kind::SourcesLost) {
    // With a source at hand only a mute or failing mark justifies a rescue, so any other mark is
    // cleared.
    job.rescue_mark = RescueMark{};
    return false;
  } else {
    reason = job.rescue_mark;
  }
  // An entry blocks until it is exactly 15 s old: a call 14 s after the last start is refused, one
  // at 15 s passes.
  std::erase_if(book.recent, [now](const auto& entry) { return now - entry.second >= kRescueEvery; });
  // Both checks are needed: a task may outlast the 15 s, and a quick one may end well before them.
  // Returning here leaves the job's mark in place, so a later call can still act on it.
  if (book.rescuing.contains(job.cid) || book.recent.contains(job.cid)) return false;
  job.rescue_mark = RescueMark{};
  // A job that keeps its mute or failing source keeps its failure counts too.
  if (job.sources.empty()) {
    job.failure_counts.clear();
    job.last_counted_failure.clear();
  }
  book.recent.insert_or_assign(job.cid, now);
  book.rescuing.insert(job.cid);
  auto leave_out = left_out(book, job, now);
  spdlog::info("{} {} {}: rescate (búsqueda DHT + candidatas locales)", book.tag, truncate_utf8(job.cid, 16),
               format_rescue_reason(reason));
  // Pending candidates count as known so that the rescue does not ask them a second time. They can
  // only appear here for a job that has a source, since one without any returned earlier.
  auto known = job.sources;
  for (const auto& peer : probe_pending(job)) known.push_back(peer);
  // The request owns its data, because the task goes on after this call and the job may leave the
  // lane meanwhile.
  RescueRequest request{job.cid,           job.total_size,   book.background, std::move(known),
                        std::move(leave_out), handles.state, handles.sources, handles.own_peer,
                        book.results.first};
  handles.state.downloads->spawner->spawn(p2p::boxed(run_rescue(std::move(request))));
  return true;
}

std::size_t apply_rescue_result(RescueBook& book, std::vector<DownloadJob>& active, ConfirmedSources& confirmed,
                                p2p::Instant now) {
  // `try_recv` ends the loop once nothing is queued; results that arrive later wait for the next
  // call.
  std::size_t added = 0;
  while (auto result = book.results.second.try_recv()) added += apply_one(book, active, std::move(*result), confirmed, now);
  return added;
}

}  // namespace corvetail::app::downloads
