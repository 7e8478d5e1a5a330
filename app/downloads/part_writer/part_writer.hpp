#pragma once
// PartWriter: the one owner of a download's ".part" and ".partmeta" files, shared by the
// process-wide registry, every caller's handle and its own worker thread, and destroyed with
// the last of them (closing a file it still holds).
//
// Threads: the worker ("part-writer") writes the chunks; the hasher ("part-hasher"), started
// for a fresh download only, hashes the leading chunks on disk beside it.
//
// Locks: the registry's mutex; per writer `state_mutex` (with the condition variable `wake`),
// `file_mutex` (the open file) and `hash_mutex` (its hash). Order: registry before state, file
// before hash before state; nobody takes the registry, file or hash lock while holding a state
// lock, no file is touched under the state lock, and every change the worker or the hasher
// must see is followed by `wake.notify_all()`.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/downloads/part_writer/hash_prefix.hpp"
#include "app/downloads/part_writer/part_file.hpp"
#include "app/downloads/part_writer/part_writer_records.hpp"
#include "app/downloads/part_writer/writer_clock.hpp"
#include "p2p/util/bytes.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app::downloads {

struct PartWriter;

/// One writer per ".part" path (paths compare component by component). An entry is added by
/// `open_part_writer` and removed only by its writer's worker when it ends.
struct PartWriterRegistry {
  explicit PartWriterRegistry(std::shared_ptr<const WriterClock> clock) : clock(std::move(clock)) {}

  const std::shared_ptr<const WriterClock> clock;
  std::mutex mutex;
  std::map<std::filesystem::path, std::shared_ptr<PartWriter>> writers;
};

/// The process's registry, on the steady clock; made on first use, never destroyed.
std::shared_ptr<PartWriterRegistry> part_writer_registry();

struct QueuedChunk {
  std::uint64_t index = 0;
  Bytes bytes;
};

/// Everything guarded by `PartWriter::state_mutex`.
struct PartWriterFields {
  std::vector<std::uint8_t> written;  // chunk on disk
  std::vector<std::uint8_t> queued;   // chunk on the queue or being written
  ChunkOrigins origins;               // who sent the chunk queued or on disk; none before this writer
  std::deque<QueuedChunk> queue;      // first in, first out; no bound
  std::optional<ByteRanges> start_ranges;
  std::optional<p2p::Instant> last_save;
  std::optional<p2p::Instant> backlog_since;  // when more than 3 chunks were first pending
  std::uint64_t bytes_received = 0;
  std::uint64_t written_generation = 0;  // +1 per chunk newly written
  std::uint64_t queued_bytes = 0;
  std::uint64_t failed_generation = 0;  // +1 per failed chunk write
  std::uint64_t handles = 1;
  // The chunks `PartWriter::hash_prefix` covers, as the hasher last booked them; absent when the
  // writer keeps no such hash (or no longer: a read failed, the completion took it).
  std::optional<std::uint64_t> hashed_chunks;
  bool writing = false;
  bool purge_done = false;
  bool retired = false;  // the worker has ended and left the registry
  bool head_only = false;
  bool dirty = false;     // the side record changed since it was last saved
  bool save_now = false;  // a handle was released: save without waiting
  PartWriterState phase = PartWriterState::Running;

  /// Queue entries plus the chunk being written.
  std::uint64_t pending() const { return queue.size() + (writing ? 1 : 0); }
  /// Drops every queued chunk and clears its `queued` flag.
  void empty_queue();
  /// Running and not retired: the writer takes chunks.
  bool accepting() const { return phase == PartWriterState::Running && !retired; }
  /// Taking chunks, with chunks past the hashed prefix: the hasher may have more to do.
  bool hash_can_grow() const { return accepting() && hashed_chunks && *hashed_chunks < written.size(); }
  /// And the chunk right after the prefix is on disk: the hasher can hash on now.
  bool can_hash_ahead() const { return hash_can_grow() && written[*hashed_chunks]; }
  /// Not retired, and Running or Verifying: what is on disk is worth asking about.
  bool live() const {
    return !retired && (phase == PartWriterState::Running || phase == PartWriterState::Verifying);
  }
};

struct PartWriter {
  // Fixed at open.
  asio::io_context* runtime = nullptr;  // the opener's runtime; it outlives the worker
  std::string label;                    // the content id cut to 16 bytes, for log lines
  std::filesystem::path part_path;
  std::filesystem::path meta_path;
  std::string mime_type;
  std::uint64_t total_size = 0;
  std::uint64_t chunk_size = 1;
  std::weak_ptr<PartWriterRegistry> registry;
  std::shared_ptr<const WriterClock> clock;

  std::mutex state_mutex;
  std::condition_variable wake;
  PartWriterFields state;

  std::mutex file_mutex;
  PartFile file;  // closed once `part_writer_finish` took it or the worker closed it

  std::mutex hash_mutex;
  std::unique_ptr<HashPrefix> hash_prefix;  // of `file`; goes with it

  /// The side record as it stands (state lock held).
  LivePartialMeta live_meta() const;
  /// Written or queued, per chunk (state lock held).
  std::vector<std::uint8_t> covered() const;
  /// Takes the update in (state lock held); true when the side record changed.
  bool apply_update(const PartWriterUpdate& update);
  /// Takes the file out and closes it, and drops its hash (file and hash locks not held).
  void close_file();
  /// Drops the hash, so that the completion reads the whole file (hash and state locks not held).
  void drop_hash();
};

}  // namespace corvetail::app::downloads
