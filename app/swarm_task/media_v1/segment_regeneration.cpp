/*
 * Rebuilds requested HLS pieces in the background and holds answers until their rebuild ends. A
 * lookup that misses claims the id in the shared peer cache and spawns a run, which tries a
 * byte-range cut and falls back on the whole package. Results travel only through that cache: a
 * run puts the piece or a failure mark there, clears the claim and then wakes the waiters, which
 * look at the cache again. The cache mutex guards those steps and is not held across a suspension,
 * so what was seen before a wait has to be looked up again after it.
 */
#include "app/swarm_task/media_v1/segment_regeneration.hpp"

#include <spdlog/spdlog.h>

#include <utility>

#include "app/program/log_text.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/swarm_task/media_v1/regenerate_hls.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_hls.hpp"
#include "core/store/media_index.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::swarm_task {
namespace {

std::string_view short_id(const std::string& cid) { return truncate_utf8(cid, 16); }

std::int64_t millis_since(const p2p::TimerSource& timers, p2p::Instant start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(timers.now() - start).count();
}

// Divides before rounding up, so sizes near the type's maximum do not overflow: 2048 bytes give 2,
// 2049 give 3.
std::uint64_t kib_up(std::uint64_t bytes) { return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0); }

/// A blocking job's value, or the text of the exception that ended it.
template <class T>
struct Job {
  std::optional<T> value;
  std::optional<std::string> error;
};

template <class T>
p2p::BoxFuture<Job<T>> blocking(std::function<std::optional<T>()> work) {
  return on_blocking_pool<Job<T>>(
      [work = std::move(work)]() -> Job<T> {
        // Exceptions derived from std::exception become text here, so the awaiting run can still
        // clear its claim.
        try {
          return {work(), std::nullopt};
        } catch (const std::exception& error) {
          return {std::nullopt, std::string(error.what())};
        }
      },
      Job<T>{std::nullopt, std::string("el trabajo se perdió")});
}

struct Located {
  std::string video;
  std::filesystem::path file;
};

struct CutPieceOutcome {
  std::optional<CutPiece> piece;
  CutFailure failure;
};

}  // namespace

/// One rebuild of one requested piece; it owns the claim until it ends, by any path.
class RegenerationRun {
 public:
  // parts_ is bound through owner_, not through the moved-from parameter; the owner_ member is
  // declared first and keeps the referenced parts alive.
  RegenerationRun(std::shared_ptr<SegmentRegeneration> owner, std::string cid)
      : owner_(std::move(owner)), parts_(owner_->parts_), cid_(std::move(cid)) {}

  p2p::Task<void> run() {
    auto locating = locate_video();
    auto located = co_await std::move(locating);
    if (located) {
      auto cutting = range_cut(*located);
      auto cut_reason = co_await std::move(cutting);
      if (cut_reason) {
        auto building = whole_video(*located, *cut_reason);
        co_await std::move(building);
      }
    }
    // Wakes only after the steps have cleared the claim. A waiter woken while it still stood would
    // see the rebuild pending and sleep again.
    owner_->progress_.wake_all();
  }

 private:
  MediaPeerCache& cache() { return *parts_.peer_cache; }

  void fail_and_clear() {
    // Both changes share one lock: with the claim gone before the failure mark, another ask could
    // start the same rebuild at once.
    std::lock_guard lock(cache().mutex);
    cache().cache.mark_failed(cid_);
    cache().cache.clear_claim(cid_);
  }
  /// True when another path already put the piece in the cache (the claim then goes).
  bool already_there() {
    std::lock_guard lock(cache().mutex);
    if (!cache().cache.contains(cid_)) return false;
    cache().cache.clear_claim(cid_);
    return true;
  }

  std::optional<std::string> known_video() {
    std::lock_guard lock(owner_->videos_mutex_);
    auto found = owner_->video_of_piece_.find(cid_);
    if (found == owner_->video_of_piece_.end()) return std::nullopt;
    return found->second;
  }
  void forget_video(const std::string& video) {
    std::lock_guard lock(owner_->videos_mutex_);
    // No file was found for the video, so each piece mapped to it is dropped and a later rebuild
    // searches the store again.
    std::erase_if(owner_->video_of_piece_, [&](const auto& entry) { return entry.second == video; });
    owner_->cuts_->forget_cut_entry(video);
  }

  static std::optional<std::filesystem::path> file_of(const RegenerationParts& parts, const std::string& video) {
    auto relative = core::get_media_path(*parts.store, video);  // an error counts as none
    return core::locate_media_file({parts.data_folder, parts.media_folder, video,
                                    relative ? std::move(*relative) : std::nullopt});
  }

  // Step 1: the whole video and its file; a known video needs no store search (no permit).
  p2p::Task<std::optional<Located>> locate_video() {
    Job<Located> job;
    if (auto video = known_video()) {
      auto finding = blocking<Located>([parts = parts_, video = *video]() -> std::optional<Located> {
        auto file = file_of(parts, video);
        if (!file) return std::nullopt;
        return Located{video, std::move(*file)};
      });
      job = co_await std::move(finding);
      // Forgotten only when the look ran and found no file; after an exception the mapping stays.
      if (!job.value && !job.error) forget_video(*video);
    } else {
      auto waiting = owner_->locate_permits_->acquire();
      auto permit = co_await std::move(waiting);
      auto searching = blocking<Located>([parts = parts_, cid = cid_]() -> std::optional<Located> {
        auto video = core::find_hls_parent_media(*parts.store, cid);
        if (!video || !*video) return std::nullopt;
        auto file = file_of(parts, **video);
        if (!file) return std::nullopt;
        return Located{std::move(**video), std::move(*file)};
      });
      job = co_await std::move(searching);
      permit.release();
    }
    if (job.error) spdlog::warn("[HLS-REGEN] background generation panicked for {}: {}", short_id(cid_), *job.error);
    if (!job.value) {
      fail_and_clear();
      co_return std::nullopt;
    }
    {
      std::lock_guard lock(owner_->videos_mutex_);
      owner_->video_of_piece_[cid_] = job.value->video;
    }
    {
      std::lock_guard lock(cache().mutex);
      cache().cache.set_slicing(cid_);
    }
    owner_->progress_.wake_all();
    co_return std::move(job.value);
  }

  // Step 2: only the piece's byte ranges. Nothing when done; else why the cut failed.
  p2p::Task<std::optional<CutFailure>> range_cut(const Located& video) {
    auto waiting = owner_->cut_permits_->acquire();
    auto permit = co_await std::move(waiting);
    // Waiting for the permit may take long enough for another run's package to bring this piece.
    if (already_there()) co_return std::nullopt;
    const auto start = parts_.timers->now();
    auto cutting = blocking<CutPieceOutcome>(
        [cuts = owner_->cuts_, store = parts_.store, video, cid = cid_]() -> std::optional<CutPieceOutcome> {
          auto cut = cut_hls_piece(*cuts, *store, video.video, video.file, cid);
          if (!cut) return CutPieceOutcome{std::nullopt, std::move(cut.error())};
          return CutPieceOutcome{std::move(*cut), {}};
        });
    auto job = co_await std::move(cutting);
    permit.release();
    // A lost or thrown cut goes on to the whole video, but with cid_mismatch false it cannot get
    // the video's cuts refused.
    if (!job.value) co_return CutFailure{fmt::format("el corte se interrumpió: {}", job.error.value_or("")), false};
    if (!job.value->piece) co_return std::move(job.value->failure);
    auto& piece = *job.value->piece;
    {
      std::lock_guard lock(cache().mutex);
      // The sealed bytes are cached when the cut has them, else the plain ones. The put and the
      // end of the claim share a lock, so that no ask finds neither and starts a second rebuild.
      cache().cache.put(cid_, piece.sealed ? *piece.sealed : piece.plain);
      cache().cache.clear_claim(cid_);
    }
    const std::string index = piece.index_size ? fmt::format(" + índice {} KB", kib_up(*piece.index_size)) : "";
    spdlog::info("[HLS-REGEN] {} por rango del completo {}: {}", short_id(cid_), short_id(video.video),
                 fmt::format("{} en {} ms, {} KB leídos{}", piece.label(), millis_since(*parts_.timers, start),
                             kib_up(piece.bytes_read), index));
    co_return std::nullopt;
  }

  // Step 3: the whole package, a window of which goes to the cache.
  p2p::Task<void> whole_video(const Located& video, CutFailure cut) {
    auto waiting = owner_->whole_permits_->acquire();
    auto permit = co_await std::move(waiting);
    // The build that held the permit may have been of the same video, its cached window covering
    // this piece.
    if (already_there()) co_return;
    const auto start = parts_.timers->now();
    auto building = blocking<RegeneratedHls>([store = parts_.store, video]() -> std::optional<RegeneratedHls> {
      return regenerate_hls(*store, video.video, video.file);
    });
    auto job = co_await std::move(building);
    bool found = false;
    {
      std::lock_guard lock(cache().mutex);
      if (job.error) {
        spdlog::warn("[HLS-REGEN] background generation panicked for {}: {}", short_id(cid_), *job.error);
      }
      if (job.value) {
        // A package can be built and still lack the requested piece; found is then false and this
        // id is marked as failed below.
        found = cache().cache.fill_from_package(job.value->package, cid_).has_value();
        spdlog::info("[HLS-REGEN] background package cached ({} segs) for {} (requested {}) — vídeo entero ({}) en {} ms",
                     job.value->package.pieces.size(), short_id(cid_), found ? "included" : "absent", cut.message,
                     millis_since(*parts_.timers, start));
      }
      if (!found) cache().cache.mark_failed(cid_);
      cache().cache.clear_claim(cid_);
    }
    // Only a right piece from the whole video proves the cut wrong. With a mismatch and no piece
    // found, the id may simply not belong to this video, and its cuts stay allowed.
    if (found && cut.cid_mismatch) {
      spdlog::warn("[HLS-REGEN] {} el corte por rango de {} no cuadró y el vídeo entero sí ({}): sus piezas, al vídeo "
                   "entero {} min",
                   short_id(cid_), short_id(video.video), cut.message, 10);
      owner_->cuts_->note_cut_failure(video.video,
                                      fmt::format("el corte por rango no cuadró con el vídeo entero ({})", cut.message),
                                      parts_.timers->now());
    }
  }

  std::shared_ptr<SegmentRegeneration> owner_;
  const RegenerationParts& parts_;
  std::string cid_;
};

namespace {

// The run lives in the frame as long as its task.
p2p::Task<void> keep_running(std::shared_ptr<RegenerationRun> run) {
  auto task = run->run();
  co_await std::move(task);
}

}  // namespace

SegmentRegeneration::SegmentRegeneration(RegenerationParts parts)
    : parts_(std::move(parts)), cuts_(std::make_shared<CutCache>(parts_.timers)) {}

// Does nothing when the id is already claimed. spawn is called with the cache mutex held and must
// not run the task inside the call, as the run locks that mutex itself. shared_from_this needs the
// object to be owned by a shared_ptr.
void SegmentRegeneration::claim_and_start(const std::string& cid) {
  if (!parts_.peer_cache->cache.claim_rebuild(cid)) return;
  parts_.spawn(p2p::boxed(keep_running(std::make_shared<RegenerationRun>(shared_from_this(), cid))));
}

std::optional<Bytes> SegmentRegeneration::piece_now(const std::string& cid) {
  // One lock covers the look, the failure test and the claim. Were it let go between them, a
  // rebuild could finish after the miss and be started again for a piece now cached.
  std::lock_guard lock(parts_.peer_cache->mutex);
  auto& cache = parts_.peer_cache->cache;
  if (auto piece = cache.get(cid)) return piece;
  if (cache.recently_failed(cid)) return std::nullopt;
  claim_and_start(cid);
  return std::nullopt;
}

namespace {

// A peer chooses how many pieces it asks: the chunked protocol's lines of held answers stay
// within their budget.
p2p::LogBudget held_answer_log{"[HLS-REGEN]", "chunked answer held for a rebuild"};
p2p::LogBudget holds_full_log{"[HLS-REGEN]", "chunked answer not held, holds full"};
p2p::LogBudget asker_full_log{"[HLS-REGEN]", "chunked answer not held, the asker's share full"};

/// How the wait for one rebuild ended.
struct RebuildWait {
  std::optional<Bytes> piece;
  /// The rebuild found the piece's video here and cut it, at some point of the wait.
  bool located = false;
  bool timed_out = false;
  std::int64_t held_ms = 0;
};

// Waits, from `seen` on, until the rebuild of `cid` ends (the piece is in the cache or no
// rebuild of it is under way any more) or 5 s pass. The state is looked at after each
// subscription and before its wait, so a rebuild that ends in between is never waited out.
p2p::Task<RebuildWait> wait_for_rebuild(std::shared_ptr<SegmentRegeneration> self,
                                        std::shared_ptr<MediaPeerCache> peer_cache,
                                        std::shared_ptr<p2p::TimerSource> timers, std::string cid,
                                        WakeAll::Subscription seen) {
  auto& progress = self->progress();
  const auto start = timers->now();
  // Set once, so wakes caused by other pieces do not lengthen the hold: with wakes at 1 s and 4 s
  // the wait still ends at 5 s.
  const auto deadline = start + kV1AuthorHold;
  RebuildWait wait;
  for (;;) {
    {
      std::lock_guard lock(peer_cache->mutex);
      // The cache is asked before the claim, because a finished cut has both put the piece and
      // cleared the claim.
      if ((wait.piece = peer_cache->cache.get(cid))) break;
      if (!peer_cache->cache.rebuild_pending(cid)) break;
      wait.located = wait.located || peer_cache->cache.rebuild_slicing(cid);
      // Tested after the looks, so a piece that arrives just at the deadline is still given.
      if (wait.timed_out) break;
    }
    auto waiting = p2p::make_future<bool>(
        [woken = progress.woken(seen), sleep = timers->sleep_until(deadline)](p2p::Context& cx) mutable
        -> p2p::Poll<bool> {
          if (woken->poll(cx).is_ready()) return false;
          if (sleep->poll(cx).is_ready()) return true;
          return p2p::pending;
        });
    // The wait above uses the old subscription, which predates the look, and this new one is taken
    // before suspending. A wake that falls in between costs at worst one extra look; subscribing
    // only after the next look could miss it.
    seen = progress.subscribe();
    wait.timed_out = co_await std::move(waiting);
  }
  wait.held_ms = std::chrono::duration_cast<std::chrono::milliseconds>(timers->now() - start).count();
  co_return wait;
}

p2p::Task<std::optional<Bytes>> hold(std::shared_ptr<SegmentRegeneration> self, std::shared_ptr<MediaPeerCache> peer_cache,
                                     std::shared_ptr<p2p::TimerSource> timers, std::string cid) {
  // Subscribed before the claim, so that a rebuild which ends before the wait begins is still
  // noticed.
  auto seen = self->progress().subscribe();
  // Looks, and claims a rebuild when none runs.
  if (auto piece = self->piece_now(cid)) co_return piece;
  {
    std::lock_guard lock(peer_cache->mutex);
    if (peer_cache->cache.recently_failed(cid)) co_return std::nullopt;
  }
  auto waiting = wait_for_rebuild(self, peer_cache, timers, cid, seen);
  auto wait = co_await std::move(waiting);
  if (wait.piece || wait.located) {
    spdlog::info("[V1-AUTOR] {}, regeneración en curso: respuesta retenida {} ms ({})", short_id(cid), wait.held_ms,
                 wait.piece ? "datos" : "vacía");
  } else {
    spdlog::debug("[V1-AUTOR] {}, sin vídeo local troceándose: vacía tras {} ms{}", short_id(cid), wait.held_ms,
                  wait.timed_out ? " (tope)" : "");
  }
  co_return std::move(wait.piece);
}

/// One of the chunked protocol's held answers, given back by any path the hold ends (a task
/// dropped with its runtime too).
class HeldAnswer {
 public:
  HeldAnswer(std::shared_ptr<HeldAnswerRoom> room, p2p::PeerId asker)
      : room_(std::move(room)), asker_(std::move(asker)) {}
  HeldAnswer(HeldAnswer&& other) noexcept : room_(std::move(other.room_)), asker_(other.asker_) {}
  HeldAnswer& operator=(HeldAnswer&&) = delete;
  ~HeldAnswer() { release(); }
  void release() {
    // Emptying room_ first makes a second call harmless, such as the destructor's after an
    // explicit release.
    if (room_) std::exchange(room_, nullptr)->give_back(asker_);
  }

 private:
  std::shared_ptr<HeldAnswerRoom> room_;
  p2p::PeerId asker_;
};

// The continuation runs however the wait ended: with a piece, without one or at the time limit. It
// is handed no result, so it has to find the piece itself.
p2p::Task<void> hold_answer(std::shared_ptr<SegmentRegeneration> self, std::shared_ptr<MediaPeerCache> peer_cache,
                            std::shared_ptr<p2p::TimerSource> timers, std::string cid, WakeAll::Subscription seen,
                            std::function<void()> then, HeldAnswer slot) {
  auto waiting = wait_for_rebuild(self, peer_cache, timers, cid, seen);
  const auto wait = co_await std::move(waiting);
  if (held_answer_log.allow()) {
    spdlog::info("[HLS-REGEN] {}: respuesta troceada retenida {} ms por su regeneración ({})", short_id(cid),
                 wait.held_ms, wait.piece ? "datos" : wait.timed_out ? "tope, vacía" : "vacía");
  }
  // Given back before the answer goes, so that whoever sees it answered sees the room too.
  slot.release();
  then();
}

}  // namespace

p2p::BoxFuture<std::optional<Bytes>> SegmentRegeneration::hold_for_piece(std::string cid) {
  return p2p::boxed(hold(shared_from_this(), parts_.peer_cache, parts_.timers, std::move(cid)));
}

// Starts no rebuild. On false the continuation is not kept and will not run, so the caller has to
// answer by itself.
bool SegmentRegeneration::when_rebuilt(const std::string& cid, const p2p::PeerId& asker, std::function<void()> then) {
  auto seen = progress_.subscribe();
  {
    std::lock_guard lock(parts_.peer_cache->mutex);
    auto& cache = parts_.peer_cache->cache;
    // A piece already cached counts too: its rebuild may have ended since the caller's miss, and
    // the held answer then goes out after one look.
    if (!cache.rebuild_pending(cid) && !cache.contains(cid)) return false;
  }
  // Taken last, so an ask with nothing to wait for uses no place. Once Held is returned, the place
  // must reach a HeldAnswer or it is never given back.
  switch (held_->take(asker)) {
    case HeldAnswerRoom::Taken::Held: break;
    case HeldAnswerRoom::Taken::Full:
      if (holds_full_log.allow()) {
        spdlog::warn("[HLS-REGEN] {}: ya esperan {} respuestas troceadas a sus regeneraciones, se contesta sin esperar",
                     short_id(cid), kRebuildAnswersHeldMax);
      }
      return false;
    case HeldAnswerRoom::Taken::AskerFull:
      if (asker_full_log.allow()) {
        spdlog::warn("[HLS-REGEN] {}: {} ya tiene {} respuestas troceadas esperando a sus regeneraciones, se le contesta "
                     "sin esperar",
                     short_id(cid), peer_id_short(asker), kRebuildAnswersHeldPerPeer);
      }
      return false;
  }
  parts_.spawn(p2p::boxed(hold_answer(shared_from_this(), parts_.peer_cache, parts_.timers, cid, seen, std::move(then),
                                      HeldAnswer(held_, asker))));
  return true;
}

// The total is tested before the map is touched, so a full room adds no asker. A refusal for the
// asker's share finds an entry of 8 there, so no zero entry is left behind: an asker with 8 of 20
// taken places is refused its ninth, while another asker still gets the 21st.
HeldAnswerRoom::Taken HeldAnswerRoom::take(const p2p::PeerId& asker) {
  std::lock_guard lock(mutex_);
  if (held_ >= kRebuildAnswersHeldMax) return Taken::Full;
  auto& asker_held = by_asker_[asker];
  if (asker_held >= kRebuildAnswersHeldPerPeer) return Taken::AskerFull;
  ++asker_held;
  ++held_;
  return Taken::Held;
}

// An asker without a place is ignored, which keeps held_ from wrapping below zero. The entry goes
// with the asker's last place, so the map holds only askers still waiting.
void HeldAnswerRoom::give_back(const p2p::PeerId& asker) {
  std::lock_guard lock(mutex_);
  auto found = by_asker_.find(asker);
  if (found == by_asker_.end() || found->second == 0) return;
  --held_;
  if (--found->second == 0) by_asker_.erase(found);
}

std::size_t HeldAnswerRoom::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace corvetail::app::swarm_task
