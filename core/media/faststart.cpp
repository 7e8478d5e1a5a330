/*
 * Moves the moov box of an MP4 or MOV file in front of its first mdat, so that playback can begin
 * before the whole file has arrived. plan_faststart scans the top-level headers, loads only the
 * moov and raises the chunk offsets in that copy to match the new layout. The resulting plan is
 * either applied in place by rewrite_faststart or described by parts() as ranges to send one after
 * another. Any outcome but Rewritten means the file stays as it is, with the report telling why.
 */
#include "core/media/faststart.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "core/media/mp4_boxes.hpp"

namespace corvetail::core {

const char* fast_start_failure_text(FastStartFailure failure) {
  switch (failure) {
    case FastStartFailure::MalformedTopLevelBox: return "caja de nivel superior mal formada";
    case FastStartFailure::NoMoov: return "no hay moov de nivel superior";
    case FastStartFailure::NoMdat: return "no hay mdat de nivel superior";
    case FastStartFailure::DuplicateMoov: return "más de un moov de nivel superior";
    case FastStartFailure::MoovToEndOfFile: return "moov con tamaño 0 (hasta el final del archivo)";
    case FastStartFailure::CompressedMoov: return "moov comprimido (cmov)";
    case FastStartFailure::MalformedBoxInMoov: return "caja mal formada dentro del moov";
    case FastStartFailure::StcoOverflow: return "un offset de 32 bits (stco) desbordaría al desplazarlo";
    case FastStartFailure::MoovTooLarge: return "moov demasiado grande para leerlo en memoria";
  }
  return "";
}

namespace {

// size counts the header too: the payload is size - header_length bytes long, and the next box
// starts size bytes after this one.
struct Header {
  std::uint64_t size = 0;
  std::uint32_t header_length = 8;
  std::string_view type;
  bool size_was_zero = false;
};

constexpr std::size_t kLongestHeader = 16;

// The header of a box from `window` (its first bytes, up to 16) and `room` (the bytes from its
// start to the end of its range); nothing when it is malformed. The type views the window.
std::optional<Header> header_in(ByteView window, std::uint64_t room) {
  // The window must hold the smaller of room and 16 bytes; the two tests of room keep the loads
  // inside it.
  if (room < 8) return std::nullopt;
  Header h{.size = load_u32(window, 0), .type = as_text(window.subspan(4, 4))};
  // A 32-bit size of 1 announces a 64-bit size after the type; 0 means the box runs to the end of
  // its range.
  if (h.size == 1) {
    if (room < 16) return std::nullopt;
    h.size = load_u64(window, 8);
    h.header_length = 16;
  } else if (h.size == 0) {
    h.size = room;
    h.size_was_zero = true;
  }
  // A size shorter than its own header could leave a scan standing still, as a 64-bit size of 0
  // would. The upper bound keeps the position plus the size within the range, so callers can add
  // them without overflow.
  if (h.size < h.header_length || h.size > room) return std::nullopt;
  return h;
}

// The header of the box at `at` in a buffer range ending at `end`.
std::optional<Header> header_at(ByteView bytes, std::size_t at, std::size_t end) {
  if (end < at + 8) return std::nullopt;
  return header_in(bytes.subspan(at, std::min<std::size_t>(end - at, kLongestHeader)), end - at);
}

// Describes the first moov and the first mdat; moov_end and moov_size_was_zero mean something only
// once moov_start is set.
struct TopLevel {
  bool ftyp = false, duplicate_moov = false, malformed = false;
  std::optional<std::uint64_t> moov_start, mdat_start;
  std::uint64_t moov_end = 0;
  bool moov_size_was_zero = false;
};

// Only the headers are read; a failed read ends the scan with the reader's text.
Result<TopLevel> scan_top_level(std::uint64_t size, const RangeRead& read) {
  TopLevel scan;
  std::array<std::uint8_t, kLongestHeader> window{};
  std::uint64_t at = 0;
  // Fewer than 8 bytes left at the end cannot hold a header; they end the scan without counting as
  // malformed.
  while (size >= at + 8) {
    const auto head = std::span(window).first(static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kLongestHeader)));
    if (auto ok = read(at, head); !ok) return tl::unexpected(ok.error());
    const auto box = header_in(head, size - at);
    if (!box) {
      scan.malformed = true;
      return scan;
    }
    if (box->type == "ftyp") scan.ftyp = true;
    if (box->type == "moov") {
      if (scan.moov_start) {
        scan.duplicate_moov = true;
      } else {
        scan.moov_start = at;
        scan.moov_end = at + box->size;
        scan.moov_size_was_zero = box->size_was_zero;
      }
    }
    if (box->type == "mdat" && !scan.mdat_start) scan.mdat_start = at;
    at += box->size;
  }
  return scan;
}

// Shifts the chunk offsets of the moov copy that point into [mdat_start, moov_start] by the
// moov's size; `failure` receives the first problem met.
class OffsetShifter {
 public:
  // The shift is the size of the whole moov, because that is how far the bytes between mdat and
  // moov travel. With mdat at 32 and a 200-byte moov at 1000, a chunk offset of 40 becomes 240,
  // while 10 and 1300 stay, as those bytes do not move.
  OffsetShifter(Bytes& moov, std::uint64_t low, std::uint64_t high)
      : moov_(moov), low_(low), high_(high), shift_(moov.size()) {}

  // The header is used unchecked; shift_chunk_offsets has already made sure it can be read.
  std::optional<FastStartFailure> run() {
    const auto moov = header_at(moov_, 0, moov_.size());
    return walk(moov->header_length, moov_.size(), 0);
  }

 private:
  // Children of the container whose payload is [begin, end), at nesting depth 0 (moov) to 3
  // (stbl), descending only along moov > trak > mdia > minf > stbl.
  std::optional<FastStartFailure> walk(std::size_t begin, std::size_t end, int depth) {
    static constexpr std::string_view kPath[] = {"trak", "mdia", "minf", "stbl"};
    std::size_t at = begin;
    while (end >= at + 8) {
      const auto child = header_at(moov_, at, end);
      if (!child) return FastStartFailure::MalformedBoxInMoov;
      std::optional<FastStartFailure> failure;
      // A cmov holds the movie data compressed, so the walk could not reach its offset tables.
      if (depth == 0 && child->type == "cmov") return FastStartFailure::CompressedMoov;
      // kPath[depth] names the one child type to enter at this level. After four descents depth is
      // 4 and the range is the payload of stbl, where the offset tables sit.
      if (depth < 4 && child->type == kPath[depth]) failure = walk(at + child->header_length, at + child->size, depth + 1);
      if (depth == 4 && (child->type == "stco" || child->type == "co64")) {
        failure = shift_table(at + child->header_length, at + child->size, child->type == "co64");
      }
      if (failure) return failure;
      at += child->size;
    }
    return std::nullopt;
  }

  // The payload is 4 bytes of version and flags, a 4-byte entry count, then the entries: 4 bytes
  // wide in stco, 8 in co64.
  std::optional<FastStartFailure> shift_table(std::size_t begin, std::size_t end, bool wide) {
    if (end - begin < 8) return FastStartFailure::MalformedBoxInMoov;
    const std::uint64_t count = load_u32(moov_, begin + 4);
    const std::size_t width = wide ? 8 : 4;
    // Dividing the room avoids an overflowing product: a 24-byte payload has 16 bytes for entries,
    // enough for 4 in stco or 2 in co64.
    if (count > (end - begin - 8) / width) return FastStartFailure::MalformedBoxInMoov;
    for (std::size_t k = 0; k < count; ++k) {
      std::uint8_t* entry = moov_.data() + begin + 8 + k * width;
      const std::uint64_t value = wide ? load_u64(moov_, begin + 8 + k * width) : load_u32(moov_, begin + 8 + k * width);
      if (value < low_ || value > high_) continue;
      if (wide) {
        if (value > UINT64_MAX - shift_) return FastStartFailure::StcoOverflow;
        store_u64(entry, value + shift_);
      } else {
        // The sum is made in 64 bits so that it can be compared before narrowing: 4294967000 + 500
        // exceeds 4294967295 and ends the run.
        if (value + shift_ > 0xFFFFFFFFu) return FastStartFailure::StcoOverflow;
        store_u32(entry, static_cast<std::uint32_t>(value + shift_));
      }
    }
    return std::nullopt;
  }

  Bytes& moov_;
  std::uint64_t low_, high_, shift_;
};

FastStartReport failed(FastStartFailure failure) { return {FastStartOutcome::Failed, failure}; }

FastStartPlan plan_of(FastStartReport report) {
  FastStartPlan plan;
  plan.report = report;
  return plan;
}

}  // namespace

// The moov is changed in place and entry by entry, so after a failure it may be partly shifted and
// must be discarded; plan_faststart does so by returning a plan without it.
std::optional<FastStartFailure> shift_chunk_offsets(Bytes& moov, std::uint64_t mdat_start, std::uint64_t moov_start) {
  if (!header_at(moov, 0, moov.size())) return FastStartFailure::MalformedBoxInMoov;
  return OffsetShifter(moov, mdat_start, moov_start).run();
}

// The flag marks the part taken from the plan's moov; the others are ranges of the file. size must
// be the one the plan was made for. With mdat at 32, a 200-byte moov at 1000 and a file of 1500
// bytes, the lengths are 32, 200, 968 and 300, again 1500. A part can be empty, such as the last
// when the moov ends the file.
std::vector<FastStartPart> FastStartPlan::parts(std::uint64_t size) const {
  if (report.outcome != FastStartOutcome::Rewritten) return {{0, size, false}};
  return {{0, mdat_start, false}, {0, moov.size(), true}, {mdat_start, moov_start - mdat_start, false},
          {moov_end, size - moov_end, false}};
}

Result<FastStartPlan> plan_faststart(std::uint64_t size, const RangeRead& read, std::uint64_t moov_read_cap) {
  if (size < 8) return plan_of({FastStartOutcome::NotMp4});
  const auto scanned = scan_top_level(size, read);
  if (!scanned) return tl::unexpected(scanned.error());
  const TopLevel& scan = *scanned;
  // One familiar box is enough to treat the file as MP4, which turns a later problem into a
  // failure instead of NotMp4.
  const bool seen = scan.ftyp || scan.moov_start || scan.mdat_start;
  if (scan.malformed) return plan_of(seen ? failed(FastStartFailure::MalformedTopLevelBox) : FastStartReport{FastStartOutcome::NotMp4});
  if (!scan.moov_start) return plan_of(seen ? failed(FastStartFailure::NoMoov) : FastStartReport{FastStartOutcome::NotMp4});
  if (scan.duplicate_moov) return plan_of(failed(FastStartFailure::DuplicateMoov));
  if (!scan.mdat_start) return plan_of(failed(FastStartFailure::NoMdat));
  FastStartPlan plan = plan_of({FastStartOutcome::Rewritten});
  plan.mdat_start = *scan.mdat_start;
  plan.moov_start = *scan.moov_start;
  plan.moov_end = scan.moov_end;
  // Decided before the moov is loaded, so the read cap does not matter for a file already in
  // order.
  if (plan.moov_start < plan.mdat_start) return plan_of({FastStartOutcome::AlreadyFastStart});
  // Size 0 means "up to the end of the file", so at the front this moov would swallow everything
  // after it.
  if (scan.moov_size_was_zero) return plan_of(failed(FastStartFailure::MoovToEndOfFile));
  // Tested before the resize, so a huge declared size allocates nothing.
  if (plan.moov_end - plan.moov_start > moov_read_cap) return plan_of(failed(FastStartFailure::MoovTooLarge));

  plan.moov.resize(static_cast<std::size_t>(plan.moov_end - plan.moov_start));
  if (auto ok = read(plan.moov_start, plan.moov); !ok) return tl::unexpected(ok.error());
  if (const auto failure = shift_chunk_offsets(plan.moov, plan.mdat_start, plan.moov_start)) {
    return plan_of(failed(*failure));
  }
  return plan;
}

FastStartReport rewrite_faststart(Bytes& file) {
  // Reading a buffer cannot fail, and the moov lies inside it.
  FastStartPlan plan = plan_faststart(file.size(), memory_range_read(file), UINT64_MAX).value();
  if (plan.report.outcome != FastStartOutcome::Rewritten) return plan.report;
  // The bytes from the first mdat to the moov move up by the moov's size, into the buffer the
  // file already has: no second buffer of the file's size is allocated and touched.
  const auto at = [&](std::uint64_t offset) { return file.begin() + static_cast<std::ptrdiff_t>(offset); };
  // Source and target overlap with the target higher up, so copying must start from the back. This
  // overwrites the file's own moov; from here on plan.moov holds the only copy, which then fills
  // the gap of exactly its size.
  std::copy_backward(at(plan.mdat_start), at(plan.moov_start), at(plan.moov_end));
  std::copy(plan.moov.begin(), plan.moov.end(), at(plan.mdat_start));
  return plan.report;
}

// The rewrite keeps the file's length, so one number serves as both input and output size.
void log_faststart_report(const FastStartReport& report, std::uint64_t length) {
  switch (report.outcome) {
    case FastStartOutcome::Rewritten:
      spdlog::info("[FASTSTART] Moov moved before mdat ({} bytes, output {} bytes)", length, length);
      break;
    case FastStartOutcome::AlreadyFastStart:
      spdlog::info("[FASTSTART] El moov ya va delante del mdat ({} bytes): nada que reordenar", length);
      break;
    case FastStartOutcome::NotMp4:
      spdlog::info("[FASTSTART] No es MP4/MOV ({} bytes): queda tal cual", length);
      break;
    case FastStartOutcome::Failed:
      spdlog::warn("[FASTSTART] No se pudo reordenar ({} bytes): {}; queda tal cual", length,
                   fast_start_failure_text(report.failure));
      break;
  }
}

Bytes faststart_mp4(Bytes file) {
  // The order in which the two arguments are evaluated does not matter, because the rewrite never
  // changes the size.
  log_faststart_report(rewrite_faststart(file), file.size());
  return file;
}

}  // namespace corvetail::core
