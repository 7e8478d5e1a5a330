#pragma once
// The HLS layout of an MP4 that may be only partly on disk. The top-level boxes are found by
// reading 16-byte header windows; then exactly the bytes that hold the index (the ftyp and moov
// boxes) are read, decrypted by range for a sealed object, and parsed. An index behind the media
// data is accepted only when the init segment built from it has the init CID of the video's
// stored manifest. Missing bytes are an answer, not an error: the caller fetches them first.
// Blocking (file reads), for the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/media_server/segments/byte_availability.hpp"
#include "core/media/hls_layout.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

using Mp4Layout = core::HlsLayout;

/// At most this many top-level headers are read looking for the moov.
inline constexpr int kMaxTopLevelHeaders = 32;
/// The index (with the ftyp) is read only up to this size.
inline constexpr std::uint64_t kIndexReadCap = 268'435'456;

struct IndexAtFront {
  Mp4Layout layout;
};
struct IndexAtEnd {
  std::uint64_t index_start = 0, index_end = 0;
  Mp4Layout layout;
};
struct NeedBytes {
  enum class Reason : std::uint8_t { BoxHeader, FrontIndex, EndIndex };
  Reason reason = Reason::BoxHeader;
  std::uint64_t index_start = 0, index_end = 0;  ///< for FrontIndex (end) and EndIndex
  std::vector<PlainRange> ranges;                ///< what must be on disk first
};
struct LayoutFailed {
  std::string message;
  bool init_mismatch = false;
};
struct CannotOpen {};

using LayoutOutcome = std::variant<IndexAtFront, IndexAtEnd, NeedBytes, LayoutFailed, CannotOpen>;

/// The layout of a download in progress. `store` and `video_cid` give the init CID of the
/// stored manifest, read only for an index at the end.
LayoutOutcome compute_layout(const std::filesystem::path& path, const std::optional<std::string>& key,
                             const ByteAvailability& available, core::SqliteStore& store, std::string_view video_cid);

struct CompleteLayout {
  Mp4Layout layout;
  bool index_at_end = false;
};

/// The layout of a file wholly present, of `length` plaintext bytes; missing bytes are an error.
Result<CompleteLayout> compute_layout_complete(const std::filesystem::path& path, const std::optional<std::string>& key,
                                               std::uint64_t length, const std::optional<std::string>& expected_init_cid);

}  // namespace corvetail::app
