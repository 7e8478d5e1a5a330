/*
 * Presents the bytes to seal as one ordered stream, whether they lie in memory, in a file taken as
 * it is, or in a video whose moov is moved forward. The source and the plan of its order are fixed
 * when the object is made. `digests` and `read_pieces` then walk that order separately and must
 * agree on it, since the key follows from the first and the sealed bytes come from the second.
 */
#include "app/media_send/sent_plain.hpp"

#include <algorithm>

namespace corvetail::app {
namespace {

// Reads [offset, offset + length) of the file in pieces into `piece`, handing each to `take`.
Result<void> read_range(const SentFile& file, std::uint64_t offset, std::uint64_t length, Bytes& piece,
                        const PieceSink& take) {
  // A length of 10 MiB with a 4 MiB buffer is read as 4, 4 and 2 MiB. The buffer may be empty only
  // when `length` is zero, otherwise `done` would never advance; the callers size it from the
  // file, so it is empty only for an empty file.
  for (std::uint64_t done = 0; done < length;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - done));
    const std::span<std::uint8_t> bytes = std::span(piece).first(n);
    if (auto read = file.read(offset + done, bytes); !read) return read;
    if (auto taken = take(bytes); !taken) return taken;
    done += n;
  }
  return {};
}

// Hands `bytes` to `take` in pieces copied into `piece`, so that `take` may change them.
Result<void> copy_pieces(ByteView bytes, Bytes& piece, const PieceSink& take) {
  for (std::size_t at = 0; at < bytes.size(); at += piece.size()) {
    const std::size_t n = std::min(piece.size(), bytes.size() - at);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, piece.begin());
    if (auto taken = take(std::span(piece).first(n)); !taken) return taken;
  }
  return {};
}

}  // namespace

SentPlain SentPlain::held(ByteView bytes) { return SentPlain(bytes); }

SentPlain SentPlain::file(SentFile file) {
  // No boxes are looked at here: the outcome is set by hand so that `digests` takes its
  // single-hash branch.
  core::FastStartPlan as_it_is;
  as_it_is.report.outcome = core::FastStartOutcome::NotMp4;
  return SentPlain(FromFile{std::move(file), std::move(as_it_is)});
}

tl::expected<SentPlain, std::string> SentPlain::video(SentFile file) {
  auto plan = core::plan_faststart(file.size(), core::windowed_range_read(file.reader(), file.size(), 64 * 1024),
                                   kSentIndexCap);
  if (!plan) return tl::unexpected(plan.error().message);
  core::log_faststart_report(plan->report, file.size());
  return SentPlain(FromFile{std::move(file), std::move(*plan)});
}

// The file's size also stands for the fast-start order, which relies on the moved moov being as
// long as the one in the file.
std::uint64_t SentPlain::size() const {
  if (const auto* bytes = std::get_if<ByteView>(&source_)) return bytes->size();
  return std::get<FromFile>(source_).file.size();
}

Result<SentDigests> SentPlain::digests() const {
  if (const auto* bytes = std::get_if<ByteView>(&source_)) {
    const core::Sha256Digest digest = core::sha256(*bytes);
    return SentDigests{digest, digest};
  }
  const FromFile& from = std::get<FromFile>(source_);
  core::Sha256 file_hash, plain_hash;
  Bytes piece(static_cast<std::size_t>(std::min<std::uint64_t>(kSendPiece, from.file.size())));
  const auto both = [&](std::span<std::uint8_t> bytes) -> Result<void> {
    file_hash.update(bytes);
    plain_hash.update(bytes);
    return {};
  };
  const auto file_only = [&](std::span<std::uint8_t> bytes) -> Result<void> {
    file_hash.update(bytes);
    return {};
  };
  const std::uint64_t size = from.file.size();
  // Without a move the bytes sealed are the file's own, so one hash serves as both digests.
  if (from.plan.report.outcome != core::FastStartOutcome::Rewritten) {
    if (auto read = read_range(from.file, 0, size, piece, file_only); !read) return tl::unexpected(read.error());
    const core::Sha256Digest digest = file_hash.finish();
    return SentDigests{digest, digest};
  }
  // The moved order is the file's own up to the first mdat, then the moov, then the media data
  // the moov followed and what came after it: the file read once in its order feeds both
  // digests, the moov's own bytes only the file's.
  const core::FastStartPlan& plan = from.plan;
  // With mdat at 40, the moov at 1000 to 1200 and a size of 1300, the file's digest takes 0 to
  // 1300 straight through, while the plain one takes 0 to 40, the planned moov, 40 to 1000 and
  // 1200 to 1300. The moov must be hashed right after the first range, and a failed read skips all
  // that follows.
  Result<void> read = read_range(from.file, 0, plan.mdat_start, piece, both);
  if (read) plain_hash.update(plan.moov);
  if (read) read = read_range(from.file, plan.mdat_start, plan.moov_start - plan.mdat_start, piece, both);
  if (read) read = read_range(from.file, plan.moov_start, plan.moov_end - plan.moov_start, piece, file_only);
  if (read) read = read_range(from.file, plan.moov_end, size - plan.moov_end, piece, both);
  if (!read) return tl::unexpected(read.error());
  return SentDigests{file_hash.finish(), plain_hash.finish()};
}

Result<void> SentPlain::read_pieces(const PieceSink& take) const {
  if (const auto* bytes = std::get_if<ByteView>(&source_)) {
    Bytes piece(std::min(kSendPiece, bytes->size()));
    return copy_pieces(*bytes, piece, take);
  }
  const FromFile& from = std::get<FromFile>(source_);
  Bytes piece(static_cast<std::size_t>(std::min<std::uint64_t>(kSendPiece, from.file.size())));
  for (const core::FastStartPart& part : from.plan.parts(from.file.size())) {
    // A part's offset counts within the planned moov when it is the moved one, and within the file
    // otherwise.
    Result<void> done = part.moved_moov ? copy_pieces(ByteView(from.plan.moov).subspan(part.offset, part.length), piece, take)
                                        : read_range(from.file, part.offset, part.length, piece, take);
    if (!done) return done;
  }
  return {};
}

}  // namespace corvetail::app
