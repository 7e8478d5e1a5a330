/*
 * Turns a download request into a job for its lane, along one of two ways that meet in make_job
 * and build_job. run_chunked_transfer drives it: PreparationState collects the candidates, the
 * message's size and the hub subscription, and the helpers fill it in place. Whether a ResumePoint
 * survives then decides the way: resume takes the remembered sources and probes the other
 * candidates, start_fresh takes the sources a META exchange has confirmed. check_size_on_disk
 * stands between them, and may clear the point or leave behind an exchange that the fresh start
 * uses instead of running a second one.
 */
#include "app/downloads/preparation/chunked_transfer.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/downloads/download_parts.hpp"
#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/downloads/preparation/meta_exchange.hpp"
#include "app/downloads/preparation/part_file_step.hpp"
#include "app/downloads/preparation/resume_point.hpp"
#include "app/downloads/sources/source_search.hpp"
#include "app/downloads/transfer/download_progress.hpp"
#include "app/program/log_text.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "core/crypto/media_object.hpp"
#include "core/history/history_settings.hpp"
#include "core/media/object_names.hpp"
#include "core/store/media_messages.hpp"

namespace corvetail::app::downloads {
namespace {

using swarm_task::truncate_utf8;

bool kept_out(const DownloadRequest& request, const p2p::PeerId& peer) {
  return request.state.downloads->doubts->keeps_out(request.cid, peer);
}

void add_candidate(PreparationState& prep, const DownloadRequest& request, const p2p::PeerId& peer) {
  if (peer != request.own_peer && !kept_out(request, peer)) append_new_peer(prep.candidates, peer);
}

/// Takes what already waits on the subscription, without waiting.
void take_waiting_updates(PreparationState& prep, const DownloadRequest& request) {
  // The context carries an empty waker because nobody is to be woken: the loop polls until the
  // first pending answer and leaves.
  p2p::Context nobody{p2p::Waker()};
  while (prep.listening) {
    auto polled = prep.subscription.events.poll_recv(nobody);
    if (polled.is_pending()) return;
    auto event = polled.take();
    const auto* found = event ? std::get_if<source_event::Found>(&*event) : nullptr;
    // An ended stream and an update other than Found are treated alike: listening turns false, and
    // wait_first_provider then returns without waiting.
    if (!found) {
      prep.listening = false;
      return;
    }
    add_candidate(prep, request, found->peer);
  }
}

/// Waits up to 3 s in all for a first provider that is neither the node nor known.
p2p::Task<void> wait_first_provider(PreparationState& prep, const DownloadRequest& request) {
  // Only this timer's deadline is used: each round sleeps until the same instant, so updates that
  // add nobody do not lengthen the wait. If such updates come at 1 s and 2 s, the third round has
  // 1 s left.
  auto limit = request.state.timers->sleep(kFirstProviderWait);
  while (prep.listening && prep.candidates.empty()) {
    auto next = p2p::within(SourceHub::next_update(prep.subscription),
                            request.state.timers->sleep_until(limit->deadline()));
    auto event = co_await std::move(next);
    if (!event) co_return;
    const auto* found = *event ? std::get_if<source_event::Found>(&**event) : nullptr;
    if (!found) {
      prep.listening = false;
      co_return;
    }
    add_candidate(prep, request, found->peer);
  }
}

/// The object's size by the message carrying it (a sealed object is the plaintext the message
/// sizes and its tag); none without one.
p2p::BoxFuture<std::optional<std::uint64_t>> message_size_of(const DownloadRequest& request) {
  auto store = request.state.store_cell->get();
  if (!store) return p2p::ready_future(std::optional<std::uint64_t>());
  return on_blocking_pool<std::optional<std::uint64_t>>(
      [store, cid = request.cid]() -> std::optional<std::uint64_t> {
        auto info = core::get_media_file_info(*store, cid);
        // A size of zero or below counts as unknown; cast as it is, -1 would become
        // 18,446,744,073,709,551,615 and seem to contradict the file on disk.
        if (!info || info->media_size <= 0) return std::nullopt;
        return static_cast<std::uint64_t>(info->media_size) + (info->sealed ? core::kMediaTagSize : 0);
      },
      std::nullopt);
}

/// What the job is built from besides its writer: the object, its sources and peers.
struct JobBasis {
  std::uint64_t total_size = 0;
  std::string mime_type;
  std::optional<ByteRanges> start_ranges;
  bool head_only = false;
  bool from_lethe = false;
  bool resumed = false;
  std::vector<p2p::PeerId> sources;
  std::vector<p2p::PeerId> lethe_confirmed;
  std::vector<p2p::PeerId> refused;
};

DownloadJob build_job(const DownloadRequest& request, const PreparationState& prep, JobBasis basis,
                      PartWriterSnapshot snapshot, const std::filesystem::path& part_path,
                      const std::filesystem::path& meta_path) {
  const auto now = request.state.timers->now();
  DownloadJob job;
  job.cid = request.cid;
  job.sources = std::move(basis.sources);
  job.mime_type = basis.mime_type;
  job.chunk_bitmap = std::move(snapshot.covered);
  job.written = std::move(snapshot.meta.written);
  job.meta_path = meta_path;
  job.part_path = part_path;
  job.start_ranges = std::move(basis.start_ranges);
  job.started_at = job.last_search_at = job.last_progress_at = now;
  job.confirmed = request.state.downloads->confirmed_sources;
  job.answers = request.state.replication.lethe_answers;
  job.doubts = request.state.downloads->doubts;
  job.refused.insert(basis.refused.begin(), basis.refused.end());
  // The lanes take no source among the refused: the peers the doubts keep out stay out.
  for (auto& peer : request.state.downloads->doubts->kept_out(request.cid)) job.refused.insert(std::move(peer));
  job.lethe_peers.insert(prep.lethe_holders.begin(), prep.lethe_holders.end());
  job.lethe_peers.insert(basis.lethe_confirmed.begin(), basis.lethe_confirmed.end());
  job.siblings.insert(prep.siblings.begin(), prep.siblings.end());
  job.writer = std::move(snapshot.handle);
  job.total_size = basis.total_size;
  // The two figures read different maps, both moved into the job above. With covered 1,1,0 and
  // written 1,0,0 the scan starts at chunk 2, as chunk 1 is already with the writer, while
  // bytes_received counts chunk 0 alone.
  job.first_missing = first_chunk_missing(job.chunk_bitmap, 0);
  job.bytes_received = bitmap_bytes_received(job.written, job.total_size, kChunkSize);
  // The request's wish and the state of the file are kept apart: on a resume head_only comes from
  // the resume point, and writer_head_only needs both to be true.
  job.head_only_requested = request.head_only;
  job.head_only = basis.head_only;
  return job;
}

void log_fresh_sources(const DownloadJob& job, const MetaExchangeResult& exchange) {
  spdlog::info("[MEDIA-SWARM] {} peers for {}: {} (confirmadas por META, {} de la capa Lethe; {} sin responder aún, "
               "en sondeo)",
               exchange.confirmed.size(), truncate_utf8(job.cid, 16), peer_list_debug(exchange.confirmed),
               exchange.lethe_confirmed.size(), job.probe.candidates.size());
}

void log_resumed_sources(const DownloadJob& job, const std::vector<ConfirmedSource>& remembered,
                         const std::vector<p2p::PeerId>& probed) {
  const auto sources = remembered.empty() ? std::string("sin fuentes")
                                          : fmt::format("con {} fuente(s) recordada(s) [{}]", remembered.size(),
                                                        fmt::join(format_remembered_sources(remembered), ", "));
  spdlog::info("[FUENTES] {} reanuda {}: META a {} candidata(s) [{}] — trozos sólo a las confirmadas",
               truncate_utf8(job.cid, 16), sources, probed.size(), fmt::join(format_peer_list(probed), ", "));
}

/// The ".part" file, its writer and the job, for a fresh or a resumed download.
Result<DownloadJob> make_job(const DownloadRequest& request, const PreparationState& prep, JobBasis basis,
                             std::vector<std::uint8_t> written, std::optional<PartWriterSnapshot> running,
                             const std::filesystem::path& part_path, const std::filesystem::path& meta_path) {
  // The step copies size, type, ranges and flag out of the basis, which is moved into the job only
  // afterwards. `running` holds the snapshot of a writer still at work on the file, and is empty
  // on a fresh start.
  auto snapshot =
      prepare_part_file(request.writers,
                        PartFileStep{request.cid, part_path, meta_path, basis.total_size, basis.mime_type,
                                     std::move(written), PartWriterUpdate{basis.start_ranges, basis.head_only}},
                        std::move(running));
  if (!snapshot) return tl::unexpected(snapshot.error());
  return build_job(request, prep, std::move(basis), std::move(*snapshot), part_path, meta_path);
}

void emit_first_progress(const DownloadRequest& request, const DownloadJob& job, bool from_lethe) {
  if (!request.emit || request.head_only) return;
  request.emit("media-progress", media_progress_json(job, from_lethe ? "lethe" : "p2p"));
}

Result<DownloadJob> resume(const DownloadRequest& request, const PreparationState& prep, ResumePoint point,
                           const std::filesystem::path& part_path, const std::filesystem::path& meta_path) {
  auto& parts = *request.state.downloads;
  std::vector<ConfirmedSource> remembered;
  // Being remembered does not outweigh a doubt: the node itself and the peers kept out are
  // dropped. If nobody is left, the job starts without a source and depends on its probe.
  for (auto& source : parts.confirmed_sources->confirmed_sources_for(request.cid)) {
    if (source.peer != request.own_peer && !kept_out(request, source.peer)) remembered.push_back(std::move(source));
  }
  JobBasis basis{point.total_size, point.mime_type, point.start_ranges, point.head_only, false, true, {}, {}, {}};
  for (const auto& source : remembered) {
    basis.sources.push_back(source.peer);
    if (source.lethe) basis.lethe_confirmed.push_back(source.peer);
  }
  auto job = make_job(request, prep, std::move(basis), std::move(point.written), std::move(point.running), part_path,
                      meta_path);
  if (!job) return job;
  // Reached only with a job in hand, so a failed part file registers nothing here. With candidates
  // A, B, C and B remembered, B is a source at once and A and C are probed; no peer is both.
  parts.source_hub->add_sources(request.cid, job->sources);
  const auto probed = register_candidate_sources(job->probe, request.state, request.cid,
                                                 candidates_not_confirmed(prep.candidates, job->sources),
                                                 job->total_size);
  log_resumed_sources(*job, remembered, probed);
  return job;
}

Result<DownloadJob> start_fresh(const DownloadRequest& request, const PreparationState& prep,
                                MetaExchangeResult exchange, const std::filesystem::path& part_path,
                                const std::filesystem::path& meta_path) {
  const auto& chosen = exchange.chosen;
  // A new ".part": what an earlier file's repair knew of its chunks no longer holds.
  request.state.downloads->doubts->forget_repair(request.cid);
  // The order matters on failure: an error from the side record or from make_job returns before
  // the confirmed sources or the probe are touched.
  if (auto written = write_fresh_side_record(meta_path, chosen.size, chosen.mime, request.head_only); !written) {
    return tl::unexpected(written.error());
  }
  // The exchange's lists are copied, not moved, because the confirmation, the probe and the log
  // line below still read them.
  JobBasis basis{chosen.size, chosen.mime, std::nullopt, request.head_only, chosen.from_lethe, false,
                 exchange.confirmed, exchange.lethe_confirmed, exchange.refused};
  // One zero flag per chunk, as nothing is on disk yet: 5,000,000 bytes in chunks of 2,097,152
  // need 3 flags, the last chunk being a short one of 805,696 bytes.
  auto job = make_job(request, prep, std::move(basis),
                      std::vector<std::uint8_t>(chunk_count(chosen.size, kChunkSize), 0), std::nullopt, part_path,
                      meta_path);
  if (!job) return job;
  request.state.downloads->confirmed_sources->confirm_sources(request.cid, exchange.confirmed,
                                                                exchange.lethe_confirmed);
  // What the exchange still has running is handed to the job's probe instead of being dropped. The
  // log line comes after, since it counts the probe's candidates.
  add_candidates_and_probe(job->probe, request.state, request.cid, std::move(exchange.running), exchange.asked,
                           job->total_size);
  log_fresh_sources(*job, exchange);
  return job;
}

/// A side record is resumed only at a size that still stands: not one the message carrying the
/// object contradicts, and, while peers dispute the object's size, the one a new exchange settles
/// on (the chunks on disk win a tie). Otherwise `point` is cleared and both files deleted; an
/// exchange run here is left in `exchange` for the fresh start, its sources confirmed when the
/// side record is resumed after all.
p2p::Task<void> check_size_on_disk(const DownloadRequest& request, PreparationState& prep,
                                   std::optional<ResumePoint>& point, std::optional<Result<MetaExchangeResult>>& exchange,
                                   const std::filesystem::path& part_path, const std::filesystem::path& meta_path) {
  const auto short_cid = truncate_utf8(request.cid, 16);
  const auto on_disk = point->total_size;
  // Without a message size there is nothing to contradict, and the record stands so far. A
  // mismatch discards the files without asking a peer and leaves `exchange` empty, so the caller
  // runs one for the fresh start.
  if (prep.message_size && *prep.message_size != on_disk) {
    spdlog::info("[MEDIA-SWARM] {}: su .part de {} bytes no tiene el tamaño que da el mensaje ({}) — se descarta",
                 short_cid, on_disk, *prep.message_size);
    point.reset();
    delete_partial_files(part_path, meta_path);
    co_return;
  }
  auto& doubts = *request.state.downloads->doubts;
  if (!doubts.size_disputed(request.cid)) co_return;
  spdlog::info("[MEDIA-SWARM] {}: los pares no coinciden en su tamaño — se pregunta otra vez antes de reanudar",
               short_cid);
  // Must be set before the exchange starts, which gets it through prep; this is how the chunks on
  // disk can win a tie.
  prep.on_disk_size = on_disk;
  auto exchanging = run_meta_exchange(request, prep);
  exchange = co_await std::move(exchanging);
  // A failed exchange proves nothing against the files: the point stays, and the caller resumes
  // with the remembered sources marked as not asked.
  if (!*exchange) co_return;
  const auto& settled = **exchange;
  // The confirmations go to the table before returning, because resume reads its sources from
  // there and not from `exchange`.
  if (settled.chosen.size == on_disk) {
    request.state.downloads->confirmed_sources->confirm_sources(request.cid, settled.confirmed,
                                                                settled.lethe_confirmed);
    co_return;
  }
  spdlog::info("[MEDIA-SWARM] {}: gana el tamaño de {} bytes — se descarta el .part de {}", short_cid,
               settled.chosen.size, on_disk);
  // With the point cleared and `exchange` holding a success, the caller goes straight to
  // start_fresh at the settled size.
  point.reset();
  delete_partial_files(part_path, meta_path);
}

}  // namespace

std::vector<p2p::PeerId> candidates_not_confirmed(const std::vector<p2p::PeerId>& candidates,
                                                  const std::vector<p2p::PeerId>& confirmed) {
  std::vector<p2p::PeerId> left;
  for (const auto& peer : candidates) {
    if (std::find(confirmed.begin(), confirmed.end(), peer) == confirmed.end()) left.push_back(peer);
  }
  return left;
}

std::vector<std::string> format_remembered_sources(const std::vector<ConfirmedSource>& sources) {
  std::vector<std::string> labels;
  for (const auto& source : sources) labels.push_back(core::peer_short(source.peer) + (source.lethe ? " (Lethe)" : ""));
  return labels;
}

p2p::Task<Result<DownloadJob>> run_chunked_transfer(DownloadRequest request) {
  auto& parts = *request.state.downloads;
  const auto part_path = core::part_file_path(request.account_folder, request.cid);
  const auto meta_path = partmeta_path(request.account_folder, request.cid);
  const auto started = request.state.timers->now();
  (void)parts.source_hub->start_search(request.cid, request.background_search, kPreparationSearchInterval);
  // Subscribed before the gathering is awaited, so that providers found meanwhile wait in the
  // subscription for take_waiting_updates to collect.
  PreparationState prep{{}, {}, {}, parts.source_hub->subscribe(request.cid), true, started, {}, {}};
  auto gathering =
      gather_transfer_candidates(request.first_peer, request.state, request.sources, request.cid, request.own_peer);
  auto lists = co_await std::move(gathering);
  prep.candidates = std::move(lists.candidates);
  // The gathered list does not pass through add_candidate, so the doubts are applied to it here.
  std::erase_if(prep.candidates, [&](const auto& peer) { return kept_out(request, peer); });
  prep.siblings = std::move(lists.siblings);
  prep.lethe_holders = std::move(lists.lethe_holders);
  take_waiting_updates(prep, request);
  if (prep.candidates.empty()) {
    auto waiting = wait_first_provider(prep, request);
    co_await std::move(waiting);
  }
  if (prep.candidates.empty()) co_return fail("no user peers connected");
  parts.source_hub->add_sources(request.cid, prep.candidates);
  // Asked after the waits above, to see a verification that began during them, and before a
  // partial file is looked for or changed.
  if (request.state.is_media_verifying(request.cid)) co_return fail("completa y verificándose");

  // Three outcomes: an error ends the preparation, an empty point means a fresh start, and a
  // filled one a resume unless the size check clears it.
  auto point = find_resume_point(*request.writers, part_path, meta_path, request.cid, request.head_only);
  if (!point) co_return tl::unexpected(point.error());
  auto sizing = message_size_of(request);
  prep.message_size = co_await std::move(sizing);
  std::optional<Result<MetaExchangeResult>> exchange;
  // The check may delete both files, so it is kept from a point whose writer is still running on
  // them.
  if (*point && !(*point)->running) {
    auto checking = check_size_on_disk(request, prep, *point, exchange, part_path, meta_path);
    co_await std::move(checking);
  }
  Result<DownloadJob> job = tl::unexpected(Error{});
  bool from_lethe = false;
  if (*point) {
    job = resume(request, prep, std::move(**point), part_path, meta_path);
    // Unless an exchange settled its size just now, none of the sources it resumes with was asked.
    if (job) job->sources_remembered = !(exchange && *exchange);
  } else {
    // An exchange already present here succeeded, because the size check keeps the point when one
    // fails; the error below can only come from the exchange run in this branch.
    if (!exchange) {
      auto exchanging = run_meta_exchange(request, prep);
      exchange = co_await std::move(exchanging);
    }
    if (!*exchange) co_return tl::unexpected(exchange->error());
    // Read before the exchange is moved into start_fresh. A resumed download keeps false, so its
    // first progress says p2p.
    from_lethe = (*exchange)->chosen.from_lethe;
    job = start_fresh(request, prep, std::move(**exchange), part_path, meta_path);
  }
  if (job) emit_first_progress(request, *job, from_lethe);
  co_return std::move(job);
}

}  // namespace corvetail::app::downloads
