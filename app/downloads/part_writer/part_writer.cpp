#include "app/downloads/part_writer/part_writer.hpp"

#include <algorithm>

#include "app/downloads/partial/chunk_bitmap.hpp"

namespace corvetail::app::downloads {

std::shared_ptr<PartWriterRegistry> part_writer_registry() {
  static const auto* registry = new std::shared_ptr<PartWriterRegistry>(
      std::make_shared<PartWriterRegistry>(steady_writer_clock()));
  return *registry;
}

void PartWriterFields::empty_queue() {
  for (const auto& chunk : queue) {
    if (chunk.index < queued.size()) queued[chunk.index] = 0;
  }
  queue.clear();
  queued_bytes = 0;
}

LivePartialMeta PartWriter::live_meta() const {
  return LivePartialMeta{mime_type,  state.written,  state.start_ranges,  total_size,
                         chunk_size, state.bytes_received, state.head_only};
}

std::vector<std::uint8_t> PartWriter::covered() const {
  const auto n = std::min(state.written.size(), state.queued.size());
  std::vector<std::uint8_t> flags(n, 0);
  for (std::size_t i = 0; i < n; ++i) flags[i] = state.written[i] || state.queued[i] ? 1 : 0;
  return flags;
}

bool PartWriter::apply_update(const PartWriterUpdate& update) {
  bool changed = false;
  if (update.start_ranges && state.start_ranges != update.start_ranges) {
    state.start_ranges = update.start_ranges;
    changed = true;
  }
  if (state.head_only && !update.head_only) {
    state.head_only = false;
    changed = true;
  }
  if (changed) state.dirty = true;
  return changed;
}

void PartWriter::close_file() {
  PartFile taken;
  std::unique_ptr<HashPrefix> dropped;
  {
    std::lock_guard file_lock(file_mutex);
    std::lock_guard hash_lock(hash_mutex);
    taken = std::move(file);
    dropped = std::move(hash_prefix);
  }
}

void PartWriter::drop_hash() {
  std::unique_ptr<HashPrefix> dropped;
  std::lock_guard hash_lock(hash_mutex);
  dropped = std::move(hash_prefix);
  std::lock_guard lock(state_mutex);
  state.hashed_chunks.reset();
}

}  // namespace corvetail::app::downloads
