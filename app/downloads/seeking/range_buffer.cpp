/*
 * Holds byte pieces of objects in memory until they are used, expire or are pushed out by a size
 * cap. Each object has a map from offset to piece, and inserts fill only the gaps between stored
 * pieces, so pieces never overlap; the lookups rely on that. Under the one lock, an object's
 * `bytes` and `total_bytes_` must change with every piece added or removed. Pieces point into
 * shared, immutable buffers, so a reader's references stay readable after the buffer has let the
 * pieces go.
 */
#include "app/downloads/seeking/range_buffer.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"

namespace corvetail::app::downloads {
namespace {

using swarm_task::truncate_utf8;

// Rounds up without adding to `bytes` first, which could overflow: 1024 gives 1, 1025 gives 2 and
// 0 stays 0.
std::uint64_t kilobytes(std::uint64_t bytes) { return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0); }

std::string repeated_line(std::string_view cid, std::uint64_t chunk, std::uint64_t bytes, std::string_view reason) {
  return fmt::format("[RANGO] {} trozo {}: {} KB repetidos ({})", truncate_utf8(cid, 16), chunk, kilobytes(bytes),
                     reason);
}

std::string leaving_line(std::string_view cid, std::size_t pieces, std::uint64_t bytes, std::string_view reason) {
  return fmt::format("[RANGO] {} búfer: {} pieza(s) ({} KB) fuera ({})", truncate_utf8(cid, 16), pieces,
                     kilobytes(bytes), reason);
}

void log_all(const std::vector<std::string>& lines) {
  for (const auto& line : lines) spdlog::info("{}", line);
}

struct Evicted {
  std::string cid;
  std::size_t pieces = 0;
  std::uint64_t bytes = 0;
};

// Adds to the object's existing record if there is one, so that an insert pushing out many pieces
// logs one line per object. The search is linear over the objects evicted so far.
void note_eviction(std::vector<Evicted>& evicted, const std::string& cid, std::uint64_t bytes) {
  auto found = std::find_if(evicted.begin(), evicted.end(), [&](const Evicted& e) { return e.cid == cid; });
  if (found == evicted.end()) found = evicted.insert(evicted.end(), Evicted{cid});
  ++found->pieces;
  found->bytes += bytes;
}

}  // namespace

// The caller must hold the mutex, and the pointer is good only while it does, since other threads
// may erase the entry afterwards.
const RangeBuffer::BufferedCid* RangeBuffer::find_locked(std::string_view cid) const {
  auto found = by_cid_.find(cid);
  return found == by_cid_.end() ? nullptr : &found->second;
}

// Walks the pieces in offset order with a cursor at the first byte not yet known to be covered.
// With [0, 100) and [150, 200) stored, asking for [50, 300) moves the cursor to 100, reports [100,
// 150), moves to 200 and reports [200, 300).
std::vector<ByteRange> RangeBuffer::gaps(const BufferedCid* entry, std::uint64_t start, std::uint64_t end) {
  std::vector<ByteRange> missing;
  if (!entry) {
    if (end > start) missing.emplace_back(start, end);
    return missing;
  }
  const auto& pieces = entry->pieces;
  std::uint64_t cursor = start;
  auto first = pieces.lower_bound(start);
  // Only the piece just before `start` can reach into the range, because pieces do not overlap.
  if (first != pieces.begin()) {
    const auto& [offset, piece] = *std::prev(first);
    if (offset + piece.len > start) cursor = offset + piece.len;
  }
  for (auto it = first; it != pieces.end() && it->first < end; ++it) {
    if (cursor < it->first) missing.emplace_back(cursor, it->first);
    cursor = std::max(cursor, it->first + it->second.len);
  }
  if (cursor < end) missing.emplace_back(cursor, end);
  return missing;
}

// Needs the mutex held. It returns the log lines instead of writing them, so that logging can wait
// until the lock is released.
std::vector<std::string> RangeBuffer::expire_locked(p2p::Instant now) {
  std::vector<std::string> lines;
  for (auto it = by_cid_.begin(); it != by_cid_.end();) {
    auto& entry = it->second;
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    std::erase_if(entry.pieces, [&](const auto& item) {
      const auto& piece = item.second;
      // A piece stamped at or after `now` is kept, as its age would be zero or negative. The age
      // is cut to whole seconds, so a piece leaves once the full life has passed.
      if (now <= piece.received_at ||
          std::chrono::duration_cast<std::chrono::seconds>(now - piece.received_at) < kRangePieceLife) {
        return false;
      }
      ++count;
      bytes += piece.len;
      return true;
    });
    entry.bytes -= bytes;
    total_bytes_ -= bytes;
    if (count > 0) lines.push_back(leaving_line(it->first, count, bytes, "caducadas"));
    it = entry.pieces.empty() ? by_cid_.erase(it) : std::next(it);
  }
  return lines;
}

// Lookups do not check age, so an old piece is still served until this or an insert removes it.
// The lines go back to the caller, and nothing is logged here.
std::vector<std::string> RangeBuffer::range_buffer_expire(p2p::Instant now) {
  std::lock_guard lock(mutex_);
  return expire_locked(now);
}

std::uint64_t RangeBuffer::range_buffer_insert(std::string_view cid, std::uint64_t offset, ByteView bytes) {
  const auto now = timers_->now();
  const std::uint64_t n = bytes.size();
  std::vector<std::string> expired;
  std::vector<ByteRange> first_gaps;
  {
    std::lock_guard lock(mutex_);
    expired = expire_locked(now);
    first_gaps = gaps(find_locked(cid), offset, offset + n);
  }
  // Copy outside the lock: all the bytes in one buffer when nothing was covered, else one
  // buffer per gap holding exactly that gap.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const Bytes>>> buffers;
  // An empty input has no gaps, so it is not `whole` and no buffer is made.
  const bool whole = first_gaps.size() == 1 && first_gaps[0] == ByteRange{offset, offset + n};
  if (whole) {
    buffers.emplace_back(offset, std::make_shared<const Bytes>(bytes.begin(), bytes.end()));
  } else {
    for (const auto& [from, to] : first_gaps) {
      // Gaps are in object offsets, so `offset` is taken off to index the incoming bytes.
      auto part = bytes.subspan(from - offset, to - from);
      buffers.emplace_back(from, std::make_shared<const Bytes>(part.begin(), part.end()));
    }
  }
  std::uint64_t added = 0;
  std::vector<Evicted> evicted;
  {
    std::lock_guard lock(mutex_);
    auto& entry = by_cid_[std::string(cid)];
    // The gaps are worked out again because other threads may have changed the pieces during the
    // copy. If 100 bytes at offset 0 were copied whole and [40, 60) arrived meanwhile, two pieces
    // are stored, [0, 40) and [60, 100), sharing one buffer with starts 0 and 60; 80 bytes are
    // added and 20 logged as repeated.
    for (const auto& [from, to] : gaps(&entry, offset, offset + n)) {
      for (const auto& [buffer_offset, data] : buffers) {
        const std::uint64_t first = std::max(from, buffer_offset);
        const std::uint64_t last = std::min(to, buffer_offset + data->size());
        // This gap and this buffer have no bytes in common.
        if (first >= last) continue;
        entry.pieces[first] = Piece{data, first - buffer_offset, last - first, now};
        added += last - first;
      }
    }
    // Counted before the caps are applied, so the evictions below do not lower the returned value.
    entry.bytes += added;
    total_bytes_ += added;
    const std::string key(cid);
    while (entry.bytes > kRangeBufferPerCidMax) {
      // On equal arrival times min_element keeps the first, which is the lowest offset. Pieces
      // stored by this very call can go too.
      auto oldest = std::min_element(entry.pieces.begin(), entry.pieces.end(), [](const auto& a, const auto& b) {
        return a.second.received_at < b.second.received_at;
      });
      note_eviction(evicted, key, oldest->second.len);
      entry.bytes -= oldest->second.len;
      total_bytes_ -= oldest->second.len;
      entry.pieces.erase(oldest);
    }
    // Oldest across the buffer: earliest arrival, then the content id first in text order,
    // then the lowest offset (the maps iterate in exactly that order of ties).
    while (total_bytes_ > kRangeBufferTotalMax) {
      BufferedCid* owner = nullptr;
      std::map<std::uint64_t, Piece>::iterator oldest;
      const std::string* owner_cid = nullptr;
      for (auto& [id, buffered] : by_cid_) {
        for (auto it = buffered.pieces.begin(); it != buffered.pieces.end(); ++it) {
          // `oldest` is read only once `owner` is set; until then it is an iterator to nothing.
          // The strict comparison keeps the first of equals.
          if (!owner || it->second.received_at < oldest->second.received_at) {
            owner = &buffered;
            oldest = it;
            owner_cid = &id;
          }
        }
      }
      if (!owner) break;
      note_eviction(evicted, *owner_cid, oldest->second.len);
      owner->bytes -= oldest->second.len;
      total_bytes_ -= oldest->second.len;
      owner->pieces.erase(oldest);
    }
    // Emptied objects are erased only now, because `entry` and the loops above refer into the map.
    // This also removes the entry that operator[] created if nothing was stored.
    std::erase_if(by_cid_, [](const auto& item) { return item.second.pieces.empty(); });
  }
  std::vector<std::string> lines;
  if (n > added) lines.push_back(repeated_line(cid, offset / kRangeChunkSize, n - added, "pieza ya en el búfer"));
  lines.insert(lines.end(), expired.begin(), expired.end());
  for (const auto& gone : evicted) lines.push_back(leaving_line(gone.cid, gone.pieces, gone.bytes, "tope"));
  log_all(lines);
  return added;
}

std::vector<ByteRange> RangeBuffer::chunk_missing_ranges(std::string_view cid, std::uint64_t chunk,
                                                         std::uint64_t length) const {
  const std::uint64_t start = chunk * kRangeChunkSize;
  std::lock_guard lock(mutex_);
  // `length` is the caller's, so a shorter last chunk can be asked about without reporting a gap
  // past its end.
  return gaps(find_locked(cid), start, start + length);
}

bool RangeBuffer::range_fully_buffered(std::string_view cid, std::uint64_t start, std::uint64_t end) const {
  // An empty range counts as buffered even for an object with no entry.
  if (start >= end) return true;
  std::lock_guard lock(mutex_);
  const auto* entry = find_locked(cid);
  return entry && gaps(entry, start, end).empty();
}

// Returns whole pieces in ascending offset, not cut to the range, so the first and last may stick
// out of it. Each reference shares ownership of its buffer.
std::vector<PieceRef> RangeBuffer::pieces_overlapping(std::string_view cid, std::uint64_t start,
                                                      std::uint64_t end) const {
  std::vector<PieceRef> refs;
  if (start >= end) return refs;
  std::lock_guard lock(mutex_);
  const auto* entry = find_locked(cid);
  if (!entry) return refs;
  auto first = entry->pieces.lower_bound(start);
  if (first != entry->pieces.begin()) {
    const auto& [offset, piece] = *std::prev(first);
    if (offset + piece.len > start) refs.push_back(PieceRef{piece.data, offset, piece.start, piece.len});
  }
  for (auto it = first; it != entry->pieces.end() && it->first < end; ++it) {
    refs.push_back(PieceRef{it->second.data, it->first, it->second.start, it->second.len});
  }
  return refs;
}

// The pieces must come in ascending offset, as pieces_overlapping gives them; out of order they
// can look like a hole. A hole gives none, while an empty range gives empty bytes.
std::optional<Bytes> RangeBuffer::assemble_range(const std::vector<PieceRef>& pieces, std::uint64_t start,
                                                 std::uint64_t end) {
  std::uint64_t cursor = start;
  for (const auto& piece : pieces) {
    if (cursor >= end) break;
    if (cursor < piece.offset) return std::nullopt;
    cursor = std::max(cursor, piece.offset + piece.len);
  }
  // Full coverage is proved before the output is allocated, so no partly filled result is
  // returned.
  if (cursor < end) return std::nullopt;
  Bytes out(end > start ? end - start : 0);
  for (const auto& piece : pieces) {
    const std::uint64_t first = std::max(start, piece.offset);
    const std::uint64_t last = std::min(end, piece.offset + piece.len);
    if (first >= last) continue;
    // The position in the buffer is the piece's own start plus how far into the piece the copy
    // begins. For [50, 200) over pieces [0, 100) and [100, 250), 50 bytes go to output position 0
    // and 100 bytes to position 50.
    const auto from = piece.data->begin() + static_cast<std::ptrdiff_t>(piece.start + (first - piece.offset));
    std::copy(from, from + static_cast<std::ptrdiff_t>(last - first), out.begin() + static_cast<std::ptrdiff_t>(first - start));
  }
  return out;
}

std::size_t RangeBuffer::range_buffer_remove_pieces(std::string_view cid, const std::vector<PieceRef>& refs) {
  std::lock_guard lock(mutex_);
  auto found = by_cid_.find(cid);
  if (found == by_cid_.end()) return 0;
  auto& entry = found->second;
  std::size_t removed = 0;
  for (const auto& ref : refs) {
    auto piece = entry.pieces.find(ref.offset);
    // The buffer, start and length must all match, so a newer piece stored at the same offset is
    // kept. A reference listed twice finds nothing the second time and is not counted twice.
    if (piece == entry.pieces.end() || piece->second.data != ref.data || piece->second.start != ref.start ||
        piece->second.len != ref.len) {
      continue;
    }
    entry.bytes -= ref.len;
    total_bytes_ -= ref.len;
    entry.pieces.erase(piece);
    ++removed;
  }
  if (entry.pieces.empty()) by_cid_.erase(found);
  return removed;
}

void RangeBuffer::drop_chunk_pieces(std::string_view cid, std::uint64_t chunk) {
  std::uint64_t removed = 0;
  {
    std::lock_guard lock(mutex_);
    auto found = by_cid_.find(cid);
    if (found == by_cid_.end()) return;
    auto& entry = found->second;
    // Pieces are picked by their first byte: those with an offset from the chunk's start up to,
    // but not including, the next chunk's start.
    const auto from = entry.pieces.lower_bound(chunk * kRangeChunkSize);
    const auto to = entry.pieces.lower_bound((chunk + 1) * kRangeChunkSize);
    // Summed before the erase, which invalidates the iterators walked here.
    for (auto it = from; it != to; ++it) removed += it->second.len;
    entry.pieces.erase(from, to);
    entry.bytes -= removed;
    total_bytes_ -= removed;
    if (entry.pieces.empty()) by_cid_.erase(found);
  }
  if (removed > 0) spdlog::info("{}", repeated_line(cid, chunk, removed, "llegó el trozo entero"));
}

void RangeBuffer::range_buffer_drop_cid(std::string_view cid, BufferDropReason reason) {
  // Called before the mutex is taken, so the callback does not run under this lock, and before the
  // lookup, so it runs even when nothing is buffered for the object.
  if (close_ledger_) close_ledger_(cid, reason == BufferDropReason::Finished ? 1 : 2);
  std::size_t pieces = 0;
  std::uint64_t bytes = 0;
  {
    std::lock_guard lock(mutex_);
    auto found = by_cid_.find(cid);
    if (found == by_cid_.end()) return;
    pieces = found->second.pieces.size();
    bytes = found->second.bytes;
    // The object's own count is taken off the total in one step, which is right only while `bytes`
    // equals the sum of its pieces.
    total_bytes_ -= bytes;
    by_cid_.erase(found);
  }
  if (pieces == 0) return;
  const char* why = reason == BufferDropReason::Finished    ? "descarga terminada"
                    : reason == BufferDropReason::Cancelled ? "cancelada"
                                                            : "purgada";
  spdlog::info("{}", leaving_line(cid, pieces, bytes, why));
}

// Only formats the line, for bytes that were already on disk; the buffer is not touched.
std::string RangeBuffer::format_repeated_on_disk(std::string_view cid, std::uint64_t chunk, std::uint64_t bytes) {
  return repeated_line(cid, chunk, bytes, "ya en disco");
}

std::uint64_t RangeBuffer::total_bytes() const {
  std::lock_guard lock(mutex_);
  return total_bytes_;
}

std::uint64_t RangeBuffer::bytes_of(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  const auto* entry = find_locked(cid);
  return entry ? entry->bytes : 0;
}

}  // namespace corvetail::app::downloads
