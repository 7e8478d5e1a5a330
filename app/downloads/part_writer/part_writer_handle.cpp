#include "app/downloads/part_writer/part_writer_handle.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/part_writer/part_writer_meta.hpp"

namespace corvetail::app::downloads {
namespace {

constexpr std::uint64_t kBacklogChunks = 4;

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1'048'576.0; }

}  // namespace

PartWriterHandle& PartWriterHandle::operator=(PartWriterHandle&& other) noexcept {
  if (this != &other) {
    release();
    writer_ = std::move(other.writer_);
    seen_written_generation = other.seen_written_generation;
    seen_failed_generation = other.seen_failed_generation;
  }
  return *this;
}

void PartWriterHandle::release() {
  if (!writer_) return;
  {
    std::lock_guard lock(writer_->state_mutex);
    if (writer_->state.handles > 0) --writer_->state.handles;
    writer_->state.save_now = true;
  }
  writer_->wake.notify_all();
  writer_.reset();
}

PartWriterSnapshot build_part_writer_snapshot(const std::shared_ptr<PartWriter>& writer) {
  return PartWriterSnapshot{writer->live_meta(), writer->covered(),
                            PartWriterHandle(writer, writer->state.written_generation, writer->state.failed_generation)};
}

void part_writer_submit(const PartWriterHandle& handle, const PartWriterUpdate& update) {
  auto& writer = handle.writer();
  bool changed = false;
  {
    std::lock_guard lock(writer.state_mutex);
    changed = writer.apply_update(update);
  }
  if (changed) writer.wake.notify_all();
}

EnqueueOutcome part_writer_enqueue_chunk(const PartWriterHandle& handle, std::uint64_t index, Bytes bytes,
                                         ChunkOrigin origin) {
  auto& writer = handle.writer();
  std::uint64_t pending = 0;
  std::uint64_t queued_bytes = 0;
  bool backlog_began = false;
  {
    std::lock_guard lock(writer.state_mutex);
    auto& state = writer.state;
    if (state.phase == PartWriterState::Purging) return EnqueueOutcome::Purging;
    if (!state.accepting()) return EnqueueOutcome::Closed;
    if (index >= state.written.size() || index >= state.queued.size() || state.written[index] || state.queued[index]) {
      return EnqueueOutcome::Ignored;
    }
    state.queued[index] = 1;
    if (index < state.origins.size()) state.origins[index] = std::move(origin);
    state.queued_bytes += bytes.size();
    state.queue.push_back(QueuedChunk{index, std::move(bytes)});
    pending = state.pending();
    queued_bytes = state.queued_bytes;
    if (pending >= kBacklogChunks && !state.backlog_since) {
      state.backlog_since = writer.clock->now();
      backlog_began = true;
    }
  }
  writer.wake.notify_all();
  if (backlog_began) {
    spdlog::info("[ESCRITOR] {} cola del disco llena: {} trozos ({:.1f} MB) — la descarga espera turno", writer.label,
                 pending, megabytes(queued_bytes));
  }
  return EnqueueOutcome::Queued;
}

std::uint64_t part_writer_sync_progress(PartWriterHandle& handle, std::vector<std::uint8_t>& received,
                                        std::vector<std::uint8_t>& requested) {
  auto& writer = handle.writer();
  std::lock_guard lock(writer.state_mutex);
  const auto& state = writer.state;
  if (state.written_generation == handle.seen_written_generation &&
      state.failed_generation == handle.seen_failed_generation) {
    return 0;
  }
  std::uint64_t newly = 0;
  for (std::size_t i = 0; i < state.written.size(); ++i) {
    if (!state.written[i]) continue;
    if (i < received.size() && !received[i]) {
      received[i] = 1;
      ++newly;
    }
    if (i < requested.size()) requested[i] = 1;
  }
  if (state.failed_generation != handle.seen_failed_generation) {
    const auto n = std::min({state.written.size(), requested.size(), received.size()});
    for (std::size_t i = 0; i < n; ++i) {
      // The queue and the written flags hold every chunk the writer still has; one that is in
      // neither and was never received was lost to a failed write.
      if (!state.written[i] && !(i < state.queued.size() && state.queued[i]) && !received[i]) requested[i] = 0;
    }
  }
  handle.seen_written_generation = state.written_generation;
  handle.seen_failed_generation = state.failed_generation;
  return newly;
}

bool part_writer_claim_completion(const PartWriterHandle& handle) {
  auto& writer = handle.writer();
  {
    std::lock_guard lock(writer.state_mutex);
    if (!writer.state.accepting()) return false;
    writer.state.phase = PartWriterState::Verifying;
  }
  writer.wake.notify_all();
  return true;
}

FinishedPart part_writer_finish(const PartWriterHandle& handle) {
  auto& writer = handle.writer();
  {
    // The chunks handed in before the completion was claimed are part of the object: the file
    // is checked once they are on disk (a failed write leaves its hole, which the check finds).
    std::unique_lock lock(writer.state_mutex);
    auto& state = writer.state;
    if (state.phase == PartWriterState::Running) state.phase = PartWriterState::Verifying;
    writer.wake.notify_all();
    writer.wake.wait(lock, [&] { return state.phase != PartWriterState::Verifying || state.retired || state.pending() == 0; });
  }
  std::lock_guard file_lock(writer.file_mutex);
  // Past this lock the hasher has put down the chunk it was on and, the writer verifying, takes
  // no other.
  std::lock_guard hash_lock(writer.hash_mutex);
  std::optional<std::string> record;
  FinishedPart finished;
  {
    std::lock_guard lock(writer.state_mutex);
    auto& state = writer.state;
    finished.origins = state.origins;
    state.hashed_chunks.reset();
    const bool stopped = state.phase == PartWriterState::Verifying || state.phase == PartWriterState::Closed;
    if (state.dirty && stopped) {
      state.dirty = false;
      record = encode_part_writer_meta(writer);
    }
  }
  if (record) {
    if (auto saved = save_part_writer_meta(writer.meta_path, *record); !saved) {
      spdlog::warn("[ESCRITOR] {} .partmeta: no se pudo guardar ({})", writer.label, saved.error().message);
    }
  }
  if (!writer.file.is_open()) return finished;
  finished.file = std::move(writer.file);
  finished.hash_prefix = std::move(writer.hash_prefix);
  return finished;
}

void part_writer_close(const PartWriterHandle& handle) {
  auto& writer = handle.writer();
  {
    std::lock_guard lock(writer.state_mutex);
    if (writer.state.phase == PartWriterState::Verifying || writer.state.phase == PartWriterState::Closed) {
      writer.state.phase = PartWriterState::Closed;
      writer.state.empty_queue();
    }
  }
  writer.wake.notify_all();
}

}  // namespace corvetail::app::downloads
