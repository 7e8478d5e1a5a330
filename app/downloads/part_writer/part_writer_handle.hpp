#pragma once
// A caller's hold on a part writer, and what a holder can do with it: hand in chunks and
// side-record updates, follow what reached the disk, claim the completion, take the file and
// close. Handle operations take only the writer's own locks; none touches the disk except
// `part_writer_finish`, which saves the side record on the caller's thread.
//
// Dropping a handle releases it: the worker then saves a changed side record at once and ends
// when no handle is left (after writing what is still queued).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/downloads/part_writer/part_writer.hpp"

namespace corvetail::app::downloads {

class PartWriterHandle {
 public:
  PartWriterHandle() = default;
  PartWriterHandle(std::shared_ptr<PartWriter> writer, std::uint64_t seen_written, std::uint64_t seen_failed)
      : writer_(std::move(writer)), seen_written_generation(seen_written), seen_failed_generation(seen_failed) {}
  PartWriterHandle(PartWriterHandle&& other) noexcept = default;
  PartWriterHandle& operator=(PartWriterHandle&& other) noexcept;
  PartWriterHandle(const PartWriterHandle&) = delete;
  PartWriterHandle& operator=(const PartWriterHandle&) = delete;
  ~PartWriterHandle() { release(); }

  PartWriter& writer() const { return *writer_; }
  explicit operator bool() const { return writer_ != nullptr; }

 private:
  void release();

  std::shared_ptr<PartWriter> writer_;

 public:
  // The writer's counters as this holder last saw them (`part_writer_sync_progress`); declared
  // after the writer so that the constructor fills them in order.
  std::uint64_t seen_written_generation = 0;
  std::uint64_t seen_failed_generation = 0;
};

/// The side record and the chunks covered (on disk or queued) at one moment, with a new handle
/// whose seen counters are the writer's at that moment.
struct PartWriterSnapshot {
  LivePartialMeta meta;
  std::vector<std::uint8_t> covered;
  PartWriterHandle handle;
};

/// A snapshot of `writer` (state lock held); the caller has counted its handle in `handles`.
PartWriterSnapshot build_part_writer_snapshot(const std::shared_ptr<PartWriter>& writer);

/// Takes the update in; wakes the worker when the side record changed. Phase and retirement
/// are not consulted.
void part_writer_submit(const PartWriterHandle& handle, const PartWriterUpdate& update);

/// Queues a chunk for the disk, sent by `origin`. Never blocks and never refuses for lack of
/// room: from the 4th pending chunk on, a backlog is logged once per episode. Closed after a
/// claim, a finish, a close or the worker's end; Purging during a purge; Ignored for an index out
/// of range or a chunk already on disk or queued. The bytes are dropped unless Queued.
EnqueueOutcome part_writer_enqueue_chunk(const PartWriterHandle& handle, std::uint64_t index, Bytes bytes,
                                         ChunkOrigin origin = std::nullopt);

/// Brings the holder's own flags in step with the writer when a counter moved: sets
/// `received` and `requested` for chunks newly on disk, and after a failed write clears
/// `requested` for chunks neither on disk, queued nor received, so that they are asked again.
/// The count of chunks newly marked received; 0 (nothing touched) when no counter moved.
std::uint64_t part_writer_sync_progress(PartWriterHandle& handle, std::vector<std::uint8_t>& received,
                                        std::vector<std::uint8_t>& requested);

/// Moves a running writer to Verifying: it takes no more chunks but still writes those queued;
/// true for exactly one caller.
bool part_writer_claim_completion(const PartWriterHandle& handle);

/// What the completion takes over from the writer: its open ".part" (none when the writer no
/// longer holds one) and, with it, the writer's hash of that file's leading chunks, when kept;
/// and who sent each chunk the writer took.
struct FinishedPart {
  std::optional<PartFile> file;
  std::unique_ptr<HashPrefix> hash_prefix;
  ChunkOrigins origins;
};

/// Stops taking chunks (Verifying), waits until those queued are written, saves a changed side
/// record and hands over the open ".part" file with its hash; the writer hashes no further.
FinishedPart part_writer_finish(const PartWriterHandle& handle);

/// Verifying or Closed becomes Closed; other phases stay.
void part_writer_close(const PartWriterHandle& handle);

}  // namespace corvetail::app::downloads
