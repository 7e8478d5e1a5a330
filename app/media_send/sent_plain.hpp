#pragma once
// The bytes a send seals, read in pieces: a picture in memory (it is decoded anyway), or the
// picked file read by ranges, a video in its fast-start order (the moov moved in front of its
// media data, see core/media/faststart.hpp) without that order ever being written out. A file
// is read twice: once for the digests, once to seal; memory holds one piece and the moved
// moov. Blocking.
#include <cstdint>
#include <functional>
#include <span>
#include <variant>
#include <vector>

#include "app/media_send/read_sent_file.hpp"
#include "core/crypto/sha256.hpp"
#include "core/media/faststart.hpp"

namespace corvetail::app {

/// The pieces the bytes are read in.
inline constexpr std::size_t kSendPiece = std::size_t{4} << 20;
/// A moov above this is not moved: the video then goes out as it is.
inline constexpr std::uint64_t kSentIndexCap = std::uint64_t{64} << 20;

/// Takes the next piece; it may change the bytes in place. A failure stops the reading.
using PieceSink = std::function<Result<void>(std::span<std::uint8_t> piece)>;

struct SentDigests {
  core::Sha256Digest file;   ///< of the picked file as it is, for the content filter
  core::Sha256Digest plain;  ///< of the bytes sealed, from which the media key follows
};

class SentPlain {
 public:
  /// Bytes in memory, which the caller keeps alive while they are read.
  static SentPlain held(ByteView bytes);
  /// The file as it is.
  static SentPlain file(SentFile file);
  /// The file in its fast-start order, when it is an MP4 that needs and allows the move; a
  /// failed read of its boxes is the reading's sentence.
  static tl::expected<SentPlain, std::string> video(SentFile file);

  std::uint64_t size() const;
  /// Both digests, in one reading of the file.
  Result<SentDigests> digests() const;
  /// Hands the bytes to `take` in order, in pieces of at most `kSendPiece`.
  Result<void> read_pieces(const PieceSink& take) const;

 private:
  struct FromFile {
    SentFile file;
    core::FastStartPlan plan;
  };
  explicit SentPlain(std::variant<ByteView, FromFile> source) : source_(std::move(source)) {}
  std::variant<ByteView, FromFile> source_;
};

}  // namespace corvetail::app
