#pragma once
// RangeBuffer: byte ranges of objects received ahead of their whole chunks (the express lane
// asks for pieces around the playback position), kept in memory until their chunk arrives or
// is assembled, they grow old (120 s), too many (16 MiB per object, 32 MiB in all) or the
// download ends. The media server serves ranges from it that are not on disk yet.
//
// Pieces of one object never overlap: a store fills only what is not covered yet. Received
// bytes are copied once, into buffers that the pieces cut from them share; readers get
// PieceRefs that keep their bytes valid after the lock is released and after the piece left.
// One lock over everything; it is never held while copying bytes, logging or calling the
// chunk ledger, which is why a store computes its gaps twice.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/downloads/seeking/seek_router.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app::downloads {

inline constexpr std::uint64_t kRangeChunkSize = 2'097'152;
inline constexpr std::uint64_t kRangeBufferPerCidMax = 16 * 1024 * 1024;
inline constexpr std::uint64_t kRangeBufferTotalMax = 32 * 1024 * 1024;
inline constexpr auto kRangePieceLife = std::chrono::seconds(120);

struct PieceRef {
  std::shared_ptr<const Bytes> data;
  std::uint64_t offset = 0;
  std::uint64_t start = 0;
  std::uint64_t len = 0;
};

enum class BufferDropReason : std::uint8_t { Finished, Cancelled, Purged };

/// Closes the object's chunk requests in flight in the chunk ledger (outcome 1 when finished,
/// 2 when cancelled or purged); none until the ledger exists.
using LedgerCloser = std::function<void(std::string_view cid, std::uint8_t outcome)>;

class RangeBuffer {
 public:
  explicit RangeBuffer(std::shared_ptr<p2p::TimerSource> timers, LedgerCloser close_ledger = {})
      : timers_(std::move(timers)), close_ledger_(std::move(close_ledger)) {}

  /// Stores what of [offset, offset + size) is not buffered yet; the bytes newly stored.
  std::uint64_t range_buffer_insert(std::string_view cid, std::uint64_t offset, ByteView bytes);
  /// The parts of chunk `chunk` (of `length` bytes) not buffered, ascending.
  std::vector<ByteRange> chunk_missing_ranges(std::string_view cid, std::uint64_t chunk, std::uint64_t length) const;
  bool range_fully_buffered(std::string_view cid, std::uint64_t start, std::uint64_t end) const;
  std::vector<PieceRef> pieces_overlapping(std::string_view cid, std::uint64_t start, std::uint64_t end) const;
  /// The bytes [start, end) from pieces in ascending offset; none when a gap remains.
  static std::optional<Bytes> assemble_range(const std::vector<PieceRef>& pieces, std::uint64_t start,
                                             std::uint64_t end);
  /// Removes the pieces still stored as referenced; how many.
  std::size_t range_buffer_remove_pieces(std::string_view cid, const std::vector<PieceRef>& refs);
  /// The whole chunk arrived by the chunk path: the pieces starting in it go.
  void drop_chunk_pieces(std::string_view cid, std::uint64_t chunk);
  void range_buffer_drop_cid(std::string_view cid, BufferDropReason reason);
  /// Drops pieces 120 s old; the log lines, for the caller to write after the lock.
  std::vector<std::string> range_buffer_expire(p2p::Instant now);
  static std::string format_repeated_on_disk(std::string_view cid, std::uint64_t chunk, std::uint64_t bytes);

  std::uint64_t total_bytes() const;
  std::uint64_t bytes_of(std::string_view cid) const;

 private:
  struct Piece {
    std::shared_ptr<const Bytes> data;
    std::uint64_t start = 0;
    std::uint64_t len = 0;
    p2p::Instant received_at;
  };
  struct BufferedCid {
    std::map<std::uint64_t, Piece> pieces;
    std::uint64_t bytes = 0;
  };
  static std::vector<ByteRange> gaps(const BufferedCid* entry, std::uint64_t start, std::uint64_t end);
  const BufferedCid* find_locked(std::string_view cid) const;
  std::vector<std::string> expire_locked(p2p::Instant now);

  std::shared_ptr<p2p::TimerSource> timers_;
  LedgerCloser close_ledger_;
  mutable std::mutex mutex_;
  std::map<std::string, BufferedCid, std::less<>> by_cid_;
  std::uint64_t total_bytes_ = 0;
};

}  // namespace corvetail::app::downloads
