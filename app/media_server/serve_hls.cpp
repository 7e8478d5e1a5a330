// The answer of "/hls/<video cid>/<name>": the stored playlist, or one of its pieces from the
// first place that has it (the media-object cache, the disk, a build from the whole video, a
// build from the downloaded prefix); when none has it the request is held up to 100 s and the
// piece is served as soon as it lands. Pieces of a video still downloading may wait for the
// playback cushion first. A name the video's stored playlist does not have is refused at once.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/media_server/cushion.hpp"
#include "app/media_server/hls_playlist_check.hpp"
#include "app/media_server/media_heads.hpp"
#include "app/media_server/media_io.hpp"
#include "app/media_server/segments/avcc_repair.hpp"
#include "app/media_server/segments/full_download_trigger.hpp"
#include "app/media_server/segments/whole_video_segments.hpp"
#include "app/media_server/segments/manifest_lines.hpp"
#include "app/media_server/segments/partial_layout_cache.hpp"
#include "app/media_server/segments/partial_video_segments.hpp"
#include "app/media_server/segments/phase_timer.hpp"
#include "app/media_server/stored_object_reader.hpp"
#include "app/media_server/wait_times.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_hls.hpp"
#include "core/store/media_index.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kActivityForget = seconds(3600);
constexpr std::size_t kSeekHintsMax = 64;
// The hold polls every 100 ms for its first 3 s, about 30 laps, and every 500 ms from then on.
constexpr auto kFastPollFor = seconds(3);
constexpr auto kFastPoll = milliseconds(100);
constexpr auto kSlowPoll = milliseconds(500);
constexpr auto kCushionEvaluation = seconds(30);
constexpr auto kCushionMargin = seconds(5);
constexpr auto kCushionSlice = milliseconds(500);
constexpr auto kCushionRetry = milliseconds(100);
constexpr auto kWireGrace = seconds(1);
// Compared as text with the reason of a verdict, so a change of wording on either side alone would
// end the grace for an idle wire.
constexpr std::string_view kNothingOnWire = "nada del vídeo en el cable";
constexpr std::string_view kPieceType = "video/mp4";

struct PieceName {
  std::string cid;
  bool is_init = false;
};

// The numbers are the lengths of prefix plus suffix: "init_abc.mp4" has 12 characters, so
// substr(5, 3) gives "abc". A name with nothing in between passes with an empty CID and is left
// for the playlist check to judge.
std::optional<PieceName> parse_piece_name(std::string_view name) {
  if (name.size() >= 9 && name.starts_with("init_") && name.ends_with(".mp4")) {
    return PieceName{std::string(name.substr(5, name.size() - 9)), true};
  }
  if (name.size() >= 8 && name.starts_with("seg_") && name.ends_with(".m4s")) {
    return PieceName{std::string(name.substr(4, name.size() - 8)), false};
  }
  return std::nullopt;
}

// Returns a view into the argument, so the CID must outlive it; WaitTimes is given a string copy
// for that reason. A CID shorter than 16 characters comes back whole.
std::string_view short_id(std::string_view cid) { return cid.substr(0, 16); }

// One piece request: the route's state and the names it works on.
struct PieceRequest {
  MediaRequest& request;
  std::string video_cid;
  PieceName piece;
  std::optional<std::string> key;
  std::optional<CushionContext> cushion;
  PhaseTimer timer;
};

bool whole_video_on_disk(const MediaRequest& request, std::string_view video_cid) {
  return locate_object(request, video_cid).has_value();
}

bool whole_video_present(const MediaRequest& request, std::string_view video_cid) {
  return core::media_exists(object_lookup(request, video_cid));
}

// Silent for requests faster than the slow-request limit. The phases come out in the order they
// were marked, in whole milliseconds, such as "config 0 · padre 1 · clave 2".
void timing_line(const PieceRequest& piece, std::string_view source) {
  const auto elapsed = piece.timer.elapsed();
  if (elapsed < piece.request.context.slow_request) return;
  std::string phases;
  for (const auto& [label, duration] : piece.timer.phases()) {
    if (!phases.empty()) phases += " · ";
    phases += fmt::format("{} {}", label, std::chrono::duration_cast<milliseconds>(duration).count());
  }
  spdlog::info("[HLS-SERVER] Tiempos de {} ({}): {} ms — {} → {}", utf8_first_chars(piece.piece.cid, 16),
               piece.piece.is_init ? "init" : "seg", std::chrono::duration_cast<milliseconds>(elapsed).count(), phases,
               source);
}

std::optional<Bytes> piece_from_cache(const PieceRequest& piece) {
  const auto& cache = piece.request.context.pieces.peer_cache;
  if (!cache) return std::nullopt;
  std::optional<Bytes> bytes;
  {
    std::lock_guard lock(cache->mutex);
    bytes = cache->cache.get(piece.piece.cid);
  }
  if (!bytes) return std::nullopt;
  return prepare_cached_piece(piece.piece.is_init, piece.piece.cid, piece.key, std::move(*bytes));
}

// Gives the same form as piece_from_cache, since both pass the stored bytes and the piece's key
// through prepare_cached_piece.
std::optional<Bytes> piece_from_disk(const PieceRequest& piece) {
  const auto path = locate_object(piece.request, piece.piece.cid);
  if (!path) return std::nullopt;
  auto bytes = read_whole_file(*path);
  if (!bytes) return std::nullopt;
  return prepare_cached_piece(piece.piece.is_init, piece.piece.cid, piece.key, std::move(*bytes));
}

Awaitable<bool> send_piece(const PieceRequest& piece, const Bytes& bytes) {
  auto& request = piece.request;
  if (!co_await write_all(request, head_typed_bytes(kPieceType, bytes.size(), request.origin_line))) {
    co_return false;
  }
  co_return co_await write_all(request,
                               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void log_departure(const MediaRequest& request, std::string_view label, MediaClock::time_point t0, ClosureKind kind) {
  spdlog::info("{}: el reproductor se fue tras {} ms ({})", label, request.millis_since(t0), closure_text(kind));
}

// The cushion's verdict for the piece's segment: no estimate while the video's layout is not
// known yet, else the downloads' probe over that layout.
CushionVerdict cushion_verdict_now(const PieceRequest& piece, bool after_stall) {
  const auto& context = piece.request.context;
  const auto layout = context.pieces.layouts->layout_cache_get(piece.video_cid);
  if (!layout) return {CushionVerdict::Kind::Reason, "sin el índice del vídeo"};
  const auto& cushion = *piece.cushion;
  return context.downloads->cushion_probe(piece.video_cid, *layout, cushion.segment_index, *cushion.durations,
                                          after_stall);
}

// Waits, when the playback cushion asks for it, before a segment of a video being downloaded
// is answered; false when the player left meanwhile.
Awaitable<bool> cushion_hold(PieceRequest& piece) {
  if (!piece.cushion) co_return true;
  auto& request = piece.request;
  const auto& context = request.context;
  auto& table = *context.cushion;
  const auto& cushion = *piece.cushion;
  std::string prefix;
  bool after_stall = false;
  if (!cushion.fresh) {
    const auto state = table.playback_clock_state(piece.video_cid, cushion, request.now());
    // A segment that is not fresh is held only if the player's clock ran dry; in any other state
    // it is noted as served and released with no verdict asked for.
    if (state.kind != ClockState::Kind::RanDry) {
      table.note_segment_served(piece.video_cid, cushion, request.now());
      co_return true;
    }
    prefix = fmt::format("tras parada de {:.1f} s, ", state.dry_for);
    after_stall = true;
  }
  const std::string label = fmt::format("[COLCHÓN] {} seg#{}", short_id(piece.video_cid), cushion.segment_index);
  const auto t0 = request.now();
  // Leaves 5 s of the hold limit for sending. With a limit of 100 s the cushion must let go 95 s
  // after the request started, even if its own 30 s are not used up: a piece that landed after 80
  // s can be held for 15 s more. A limit of 5 s or less gives 0, which puts the deadline at the
  // request's start and rules out holding.
  const auto limit = context.segment_hold_limit > kCushionMargin ? context.segment_hold_limit - kCushionMargin
                                                                   : milliseconds(0);
  const auto deadline = std::min<MediaClock::time_point>(t0 + kCushionEvaluation, request.started + limit);
  auto on_disk = [&] { return whole_video_on_disk(request, piece.video_cid); };
  auto probe = [&] {
    if (!context.downloads->whole_object_being_fetched(piece.video_cid)) {
      return CushionVerdict{CushionVerdict::Kind::Reason, "nadie trae el completo"};
    }
    return cushion_verdict_now(piece, after_stall);
  };
  // The releases from here on go through this step, so the table learns of the segment just before
  // its bytes are sent. A player that left does not come through here, and its segment is not
  // noted.
  auto finish = [&] {
    piece.timer.mark("colchón");
    table.note_segment_served(piece.video_cid, cushion, request.now());
    return true;
  };
  CushionVerdict verdict;
  for (;;) {
    if (on_disk()) {
      spdlog::info("{}: {}no retiene — el completo ya está en disco", label, prefix);
      co_return finish();
    }
    verdict = probe();
    // Only an idle wire is worth asking about again, as a download may be about to start; other
    // verdicts are taken at once. With a pause of 100 ms the grace of 1 s allows about ten tries.
    if (verdict.kind != CushionVerdict::Kind::Reason || verdict.reason != kNothingOnWire ||
        request.now() - t0 >= kWireGrace) {
      break;
    }
    const auto raced = co_await race_sleep_or_closure(request, kCushionRetry);
    if (raced.end == RaceEnd::Closed) {
      log_departure(request, label, t0, raced.closure);
      co_return false;
    }
  }
  // An expected stall under 2 s is not held for, nor is a verdict that is no stall at all.
  if (verdict.kind != CushionVerdict::Kind::Stall || verdict.stall_seconds < 2.0) {
    if (request.millis_since(t0) >= 1) {
      spdlog::info("{}: {}no retiene — {} (decidido en {} ms)", label, prefix, verdict_text(verdict), request.millis_since(t0));
    } else {
      spdlog::info("{}: {}no retiene — {}", label, prefix, verdict_text(verdict));
    }
    co_return finish();
  }
  if (request.now() >= deadline) {
    spdlog::info("{}: {}no retiene — {} (sin tiempo antes del tope de la espera)", label, prefix,
                 verdict_text(verdict));
    co_return finish();
  }
  spdlog::info("{}: {}retiene — {}", label, prefix, verdict_text(verdict));
  // Start of the current unbroken stretch with nothing on the wire; empty while data is flowing.
  std::optional<MediaClock::time_point> wire_since;
  std::string reason;
  while (reason.empty()) {
    const auto now = request.now();
    if (now >= deadline) {
      reason = "tope";
      break;
    }
    // The last slice is cut to what is left before the deadline. Rounding up keeps a rest of 0.4
    // ms from becoming a sleep of 0 ms, which would make the loop spin.
    const auto slice = std::min<MediaClock::duration>(deadline - now, kCushionSlice);
    const auto raced =
        co_await race_arrival_sleep_or_closure(request, std::chrono::ceil<milliseconds>(slice));
    if (raced.end == RaceEnd::Closed) {
      log_departure(request, label, t0, raced.closure);
      co_return false;
    }
    // Noted on each lap, because a player waiting here sends no new request that would renew its
    // activity.
    context.player_activity->note(piece.video_cid, request.now());
    if (request.now() >= deadline) {
      reason = "tope";
    } else if (on_disk()) {
      reason = "el completo aterrizó";
    } else if (!context.downloads->whole_object_being_fetched(piece.video_cid)) {
      reason = "nadie trae el completo";
    } else {
      const auto next = cushion_verdict_now(piece, after_stall);
      // An idle wire ends the hold only after a full second of it. One stall verdict in between
      // clears wire_since, so short gaps do not add up.
      if (next.kind == CushionVerdict::Kind::Reason && next.reason == kNothingOnWire) {
        if (!wire_since) wire_since = request.now();
        if (request.now() - *wire_since >= kWireGrace) reason = std::string(kNothingOnWire);
      } else if (next.kind == CushionVerdict::Kind::Stall && next.stall_seconds > -1.0) {
        wire_since.reset();
      } else {
        reason = verdict_text(next);
      }
    }
  }
  spdlog::info("{}: suelta tras {} ms — {}", label, request.millis_since(t0), reason);
  co_return finish();
}

Awaitable<void> cushion_and_send(PieceRequest& piece, const Bytes& bytes) {
  // Each wait is a statement of its own: GCC 12 frees the result of a co_await that is the
  // condition of an `if` whose branch awaits again twice, and the process aborts.
  const bool released = co_await cushion_hold(piece);
  if (!released) co_return;
  co_await send_piece(piece, bytes);
}

// Where a segment lies in the video file, for the download's seek hints.
void seek_hint_task(const MediaServerContext& context, std::string video_cid, std::string piece_cid) {
  const auto layout = get_partial_layout(context.pieces, video_cid);
  auto manifest = core::get_hls_manifest(*context.store, video_cid);
  if (!layout || !layout->layout || !manifest || !*manifest) return;
  const auto index = find_segment_line(**manifest, piece_cid);
  // The index comes from the playlist and the ranges from the layout, so it is checked against
  // their count before use.
  if (!index || *index >= layout->layout->segment_ranges.size()) return;
  const auto position = layout->layout->segment_ranges[*index].first;
  // A segment at the very start of the file needs no seek, so no hint is stored for it.
  if (position == 0) return;
  std::lock_guard lock(context.hls_seek_hints->mutex);
  context.hls_seek_hints->entries[video_cid] = position;
  // Keeps the map bounded: going past 64 entries empties it as a whole, and later segment requests
  // fill it again.
  if (context.hls_seek_hints->entries.size() > kSeekHintsMax) context.hls_seek_hints->entries.clear();
}

// Must run on the blocking pool, as it may read and cut the whole file. The callback lets a build
// that waited for its turn find the piece another one has cached.
std::optional<Bytes> build_from_whole(const PieceRequest& piece) {
  return serve_piece_from_full_video(piece.request.context.pieces, piece.video_cid, piece.piece.cid,
                                     piece.piece.is_init, [&piece] { return piece_from_cache(piece); });
}

// Only what the video's stored playlist names is looked for: any other name would send the
// request through every source, a build from the whole video among them, for nothing.
bool playlist_names(const MediaServerContext& context, std::string_view video_cid, const PieceName& piece) {
  const auto manifest = core::get_hls_manifest(*context.store, video_cid);
  return manifest && *manifest && manifest_names_piece(**manifest, piece.cid, piece.is_init);
}

std::optional<PartialPiece> build_from_prefix(const PieceRequest& piece) {
  auto built = serve_piece_from_partial_video(piece.request.context.pieces, piece.video_cid, piece.piece.cid,
                                              piece.piece.is_init);
  // Only an init needs the repair. The whole-video path does the same inside
  // serve_piece_from_full_video, so the callers here can send both results as they come.
  if (built && piece.piece.is_init) repair_served_init(built->plain, piece.piece.cid);
  return built;
}

std::string buffer_share_text(std::uint64_t bytes) { return std::to_string((bytes + 1023) / 1024); }

// The piece is nowhere yet: wait for it up to the hold limit.
Awaitable<void> hold_segment(PieceRequest& piece) {
  auto& request = piece.request;
  const auto& context = request.context;
  const auto& cid = piece.piece.cid;
  auto& wishes = *context.wishes;
  wishes.hold_started(piece.video_cid, cid);
  const auto position = segment_index_in_manifest(*context.store, piece.video_cid, cid, piece.piece.is_init);
  if (position.kind == ManifestPosition::Kind::Found) {
    std::lock_guard lock(context.hls_segment_positions->mutex);
    context.hls_segment_positions->entries[{piece.video_cid, cid}] = position.index;
  }
  spdlog::info("[HLS-SERVER] Segment {} not local, holding GET (up to 100s)...", short_id(cid));
  const auto hold_start = request.now();
  if (!whole_video_on_disk(request, piece.video_cid)) request_full_download(context.pieces, wishes, piece.video_cid, cid);
  // Closes the phases before the wait begins, so this line tells what the request cost up to here.
  // The wait itself is measured by the WaitTimes object.
  piece.timer.mark("espera");
  timing_line(piece, "espera");
  WaitTimes times(std::string(short_id(cid)), hold_start, context.slow_request);
  auto close_times = [&times, &request] {
    if (auto line = times.close(request.now())) spdlog::info("{}", *line);
  };
  // The moment of the last visible progress, from which the fast refusal below counts its grace.
  auto state_since = hold_start;
  std::optional<std::string> fingerprint;
  bool whole_tried = false;
  for (;;) {
    if (request.now() - hold_start >= context.segment_hold_limit) {
      spdlog::info("[HLS-SERVER] Segment {} never arrived (100s hold exhausted) — 404", short_id(cid));
      wishes.hold_ended(cid, HoldOutcome::NotServed);
      close_times();
      co_await write_all(request, head_not_found(request.origin_line));
      co_return;
    }
    const auto poll = request.now() - hold_start < kFastPollFor ? kFastPoll : kSlowPoll;
    times.pause(request.now());
    // Apart from a closed connection it does not matter what ended the pause: the lap looks in all
    // the sources again.
    const auto raced = co_await race_arrival_sleep_or_closure(request, poll);
    if (raced.end == RaceEnd::Closed) {
      wishes.hold_ended(cid, HoldOutcome::ClientClosed);
      close_times();
      log_wait_abandoned(request, fmt::format("[HLS-SERVER] Segment {}", short_id(cid)), hold_start, raced.closure);
      co_return;
    }
    ++times.laps;
    times.enter(WaitTimes::Piece, request.now());
    if (auto cached = piece_from_cache(piece)) {
      wishes.hold_ended(cid, HoldOutcome::ArrivedInCache);
      close_times();
      co_await cushion_and_send(piece, *cached);
      spdlog::info("[HLS-SERVER] Segment {} arrived via P2P (cache, +{}ms), served", short_id(cid),
                   request.millis_since(hold_start));
      co_return;
    }
    if (auto stored = piece_from_disk(piece)) {
      // Asked before hold_ended closes the hold, and kept for the log line written after the send.
      const auto origin = wishes.piece_origin(cid);
      const bool first_layer = origin.has_value() || wishes.fetched_by_first_layer(cid);
      wishes.hold_ended(cid, HoldOutcome::ArrivedOnDisk);
      close_times();
      co_await cushion_and_send(piece, *stored);
      if (first_layer) {
        spdlog::info("[HLS-SERVER] Segment {} served from CAPA1 mid-hold (+{}ms) — {}", short_id(cid),
                     request.millis_since(hold_start),
                     origin ? origin->kind + " " + origin->source : std::string("origen sin informe aún"));
      } else {
        spdlog::info("[HLS-SERVER] Segment {} arrived via P2P (disk, +{}ms), served", short_id(cid),
                     request.millis_since(hold_start));
      }
      co_return;
    }
    times.enter(WaitTimes::Whole, request.now());
    // One try per hold. The file counts as complete once it is on disk, so a build that failed to
    // give the piece would most likely fail again, at the cost of another full read on each lap.
    if (!whole_tried && whole_video_on_disk(request, piece.video_cid)) {
      whole_tried = true;
      auto built = co_await on_blocking<std::optional<Bytes>>(
          request.blocking, [&piece] { return build_from_whole(piece); }, std::nullopt);
      if (built) {
        wishes.hold_ended(cid, HoldOutcome::BuiltFromWhole);
        close_times();
        // Sent without the cushion, which is there for videos still downloading; here the whole
        // file has landed.
        co_await send_piece(piece, *built);
        spdlog::info("[HLS-SERVER] Segment {} served from FULL FILE landed mid-hold (+{}ms)", short_id(cid),
                     request.millis_since(hold_start));
        co_return;
      }
    }
    times.enter(WaitTimes::Partial, request.now());
    // Tried on each lap, unlike the whole build, because the downloaded prefix grows and may cover
    // the piece the next time.
    auto partial = co_await on_blocking<std::optional<PartialPiece>>(
        request.blocking, [&piece] { return build_from_prefix(piece); }, std::nullopt);
    if (partial) {
      wishes.hold_ended(cid, HoldOutcome::BuiltFromPrefix);
      close_times();
      co_await cushion_and_send(piece, partial->plain);
      if (partial->from_range_buffer > 0) {
        spdlog::info("[HLS-SERVER] Segment {} served from RANGO mid-hold (+{}ms) — {} KB del búfer", short_id(cid),
                     request.millis_since(hold_start), buffer_share_text(partial->from_range_buffer));
      } else {
        spdlog::info("[HLS-SERVER] Segment {} served from PARTIAL prefix mid-hold (+{}ms)", short_id(cid),
                     request.millis_since(hold_start));
      }
      co_return;
    }
    // A changed fingerprint restarts the grace of the fast refusal. The first one obtained counts
    // as a change too, since the stored one starts empty; a lap without any leaves the clock
    // alone.
    if (auto now_print = partial_progress_fingerprint(context.pieces, piece.video_cid);
        now_print && now_print != fingerprint) {
      fingerprint = std::move(now_print);
      state_since = request.now();
    }
    // Refuses early only if three things hold together: nobody fetches the whole video, the first
    // layer is exhausted and nothing has progressed for the grace. If the fingerprint last changed
    // 4 s into the hold and the grace were 10 s, the 404 would come at about 14 s. The download is
    // requested again first, so a later lap may find it running.
    if (!context.downloads->whole_object_being_fetched(piece.video_cid)) {
      if (!whole_video_on_disk(request, piece.video_cid)) {
        request_full_download(context.pieces, wishes, piece.video_cid, cid);
      }
      if (wishes.first_layer_exhausted(piece.video_cid) &&
          request.now() - state_since >= context.fast_refusal_grace) {
        spdlog::info(
            "[HLS-SERVER] Segment {} sin fuente (capa 1 agotada y nadie trae el completo) — 404 rápido sin consumir "
            "la ventana",
            short_id(cid));
        wishes.hold_ended(cid, HoldOutcome::NotServed);
        close_times();
        co_await write_all(request, head_not_found(request.origin_line));
        co_return;
      }
    }
  }
}

// Tries the sources from the lightest to the heaviest and holds the request only when all have
// failed. On a miss the mark covers the lookup alone; on a hit it comes after the send, so a slow
// player shows up in the phase of the source that served it.
Awaitable<void> serve_piece(PieceRequest& piece, bool whole_present) {
  auto& request = piece.request;
  const auto& context = request.context;
  const auto& cid = piece.piece.cid;
  // Needed before the first lookup, because the cache and the disk both prepare their bytes with
  // this key.
  piece.key = co_await on_blocking<std::optional<std::string>>(
      request.blocking, [&context, &cid] { return media_key_text(*context.store, cid); }, std::nullopt);
  piece.timer.mark("clave");
  piece.cushion = context.cushion->cushion_context(piece.video_cid, cid, piece.piece.is_init, whole_present,
                                                   request.now());
  if (auto cached = piece_from_cache(piece)) {
    co_await cushion_and_send(piece, *cached);
    piece.timer.mark("caché");
    timing_line(piece, "caché");
    co_return;
  }
  piece.timer.mark("caché");
  if (auto stored = piece_from_disk(piece)) {
    co_await cushion_and_send(piece, *stored);
    piece.timer.mark("disco");
    timing_line(piece, "disco");
    co_return;
  }
  piece.timer.mark("disco");
  auto built = co_await on_blocking<std::optional<Bytes>>(
      request.blocking, [&piece] { return build_from_whole(piece); }, std::nullopt);
  if (built) {
    // No cushion here either, as the piece was made from the complete file.
    co_await send_piece(piece, *built);
    spdlog::info("[HLS] On-the-fly served {}", short_id(cid));
    piece.timer.mark("completo");
    timing_line(piece, "completo");
    co_return;
  }
  piece.timer.mark("completo");
  auto partial = co_await on_blocking<std::optional<PartialPiece>>(
      request.blocking, [&piece] { return build_from_prefix(piece); }, std::nullopt);
  if (partial) {
    co_await cushion_and_send(piece, partial->plain);
    // Tells whether part of the piece came from the range buffer; it picks both the log text and
    // the source named in the timing line.
    const bool buffered = partial->from_range_buffer > 0;
    if (buffered) {
      spdlog::info("[HLS-SERVER] Segment {} served from RANGO — {} KB del búfer", short_id(cid),
                   buffer_share_text(partial->from_range_buffer));
    } else {
      spdlog::info("[HLS-SERVER] Segment {} served from PARTIAL prefix", short_id(cid));
    }
    piece.timer.mark("parcial");
    timing_line(piece, buffered ? "rango" : "parcial");
    co_return;
  }
  piece.timer.mark("parcial");
  co_await hold_segment(piece);
}

}  // namespace

// Answers with the playlist or hands a checked piece name to serve_piece. The path must have
// exactly one slash: "abc/playlist.m3u8" passes, while "abc" and "a/b/c" get a 404.
Awaitable<void> serve_hls(MediaRequest& request, std::string rest) {
  const auto& context = request.context;
  PhaseTimer timer(context.pieces.clock);
  timer.mark("config");
  const auto slash = rest.find('/');
  if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos) {
    co_await write_all(request, head_not_found(request.origin_line));
    co_return;
  }
  const std::string video_cid = rest.substr(0, slash);
  const std::string name = rest.substr(slash + 1);
  // Taken once and used for the activity note, the playlist memory and the cushion context, so
  // these agree within the request. The hold looks at the disk afresh, since the file may land
  // meanwhile.
  const bool whole_present = whole_video_present(request, video_cid);
  const auto now = request.now();
  context.player_activity->forget_older_than(kActivityForget, now);
  if (!whole_present) context.player_activity->note(video_cid, now);
  timer.mark("padre");
  if (name == "playlist.m3u8") {
    auto manifest = core::get_hls_manifest(*context.store, video_cid);
    if (!manifest || !*manifest || !playlist_names_only_pieces(**manifest)) {
      co_await write_all(request, head_not_found(request.origin_line));
      co_return;
    }
    // Done before the playlist is sent, so the cushion table knows it by the time the player asks
    // for its first segment.
    if (!whole_present) context.cushion->remember_playlist(video_cid, **manifest, request.now());
    if (co_await write_all(request, head_playlist((*manifest)->size(), request.origin_line))) {
      co_await write_all(request, **manifest);
    }
    co_return;
  }
  auto piece_name = parse_piece_name(name);
  // The shape of the name is tested first, so a malformed one costs no read of the store.
  if (!piece_name || !playlist_names(context, video_cid, *piece_name)) {
    co_await write_all(request, head_not_found(request.origin_line));
    co_return;
  }
  if (!piece_name->is_init) {
    // Copies the two CIDs, as the task may outlive this request, but refers to the context, which
    // therefore has to outlive the pool's tasks.
    request.blocking.submit_or_run([&context, video_cid, cid = piece_name->cid] { seek_hint_task(context, video_cid, cid); });
  }
  // The timer is moved in with its "config" and "padre" phases, so the slow-request line covers
  // the request from its start.
  PieceRequest piece{request, video_cid, std::move(*piece_name), std::nullopt, std::nullopt, std::move(timer)};
  co_await serve_piece(piece, whole_present);
}

}  // namespace corvetail::app
